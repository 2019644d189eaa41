// The BBS data library on a large board: start-up (bbs_data_init) with
// 30,000 users, and user look-ups in the in-memory indexes. Each figure has
// its baseline beside it: start-up beside reading the two index files whole
// with stdio, the look-ups beside std::lower_bound over the same entries
// with the same keys.
//
//   build/bench/bench_bbsdata
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/page.h"
#include "bbsdata/bbs.h"
#include "platform/host/host_sim.h"
#include "platform/machine/power.h"
#include "platform/pc.h"

namespace {

constexpr int kUsers = 30000;
constexpr int kConfs = 20;
constexpr int kAreas = 10;

// Distinct keys spread over the whole unsigned range (an odd multiplier is a
// bijection on 32 bits).
uint32_t user_key(int n) {
    return uint32_t(n) * 2654435761u;
}
uint32_t alias_key(int n) {
    return uint32_t(n) * 2246822519u + 1u;
}

void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string index_of(uint32_t (*key)(int)) {
    std::vector<std::pair<uint32_t, uint16_t>> e;
    for (int n = 1; n <= kUsers; ++n) e.push_back({key(n), uint16_t(n)});
    std::sort(e.begin(), e.end());
    std::string s;
    for (auto& [k, n] : e) {
        UserIndexEntry entry;
        entry.key = k;
        entry.record_number = n;
        s.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return s;
}

// A BBS below a scratch directory, made current; removed at the end.
struct LargeBbs {
    std::string root;
    LargeBbs() {
        char tmpl[] = "/tmp/yarrow-bench-XXXXXX";
        root = mkdtemp(tmpl);
        namespace fs = std::filesystem;
        fs::path r(root);
        SysDat1Record sys1{};
        sys1.aliases = 1;
        write(r / "SYSDAT1.DAT", std::string(reinterpret_cast<const char*>(&sys1), sizeof sys1));
        write(r / "MWORK" / "MCONF.DAT", std::string(256 * kConfs, 'c'));
        write(r / "MWORK" / "FAREA.DAT", std::string(1280 * kAreas, 'a'));
        write(r / "MWORK" / "USERS.DAT", std::string(size_t(256) * kUsers, 'u'));
        write(r / "MWORK" / "USERS.SUP",
              std::string(size_t(10 * kConfs + 2 * kAreas) * kUsers, 's'));
        write(r / "MWORK" / "USERS.IDX", index_of(user_key));
        write(r / "MWORK" / "ALIAS.IDX", index_of(alias_key));
        if (chdir(root.c_str()) != 0) perror(root.c_str());
    }
    ~LargeBbs() {
        if (chdir("/") != 0) perror("/");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

LargeBbs& large_bbs() {
    static LargeBbs bbs;
    return bbs;
}

SimHost g_host;

void start_library() {
    pc_power_on(&g_host);  // closes the files of the last start
    page_reset_modules();
    strcpy(bbs_dir, ".");
    bbs_data_init();
}

void BM_DataInit30000Users(benchmark::State& state) {
    large_bbs();
    for (auto _ : state) {
        start_library();
        benchmark::DoNotOptimize(bbs_user_index);
    }
    if (bbs_user_count != kUsers) state.SkipWithError("the users were not counted");
    state.counters["users"] = bbs_user_count;
}
BENCHMARK(BM_DataInit30000Users)->Unit(benchmark::kMicrosecond);

// Reads both index files whole with stdio: the I/O start-up cannot avoid.
void BM_BaselineReadIndexFiles(benchmark::State& state) {
    large_bbs();
    std::vector<char> bytes(size_t(kUsers) * sizeof(UserIndexEntry));
    for (auto _ : state) {
        for (const char* name : {"MWORK/USERS.IDX", "MWORK/ALIAS.IDX"}) {
            FILE* f = fopen(name, "rb");
            if (!f || fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                state.SkipWithError("the index files could not be read");
            }
            if (f) fclose(f);
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_BaselineReadIndexFiles)->Unit(benchmark::kMicrosecond);

// Look-ups by name key, by alias key (after a miss in USERS.IDX) and of
// keys no index holds, in equal parts.
const std::vector<uint32_t>& lookup_keys() {
    static std::vector<uint32_t> keys = [] {
        std::vector<uint32_t> k;
        for (int n = 1; n <= kUsers; n += 7) {
            k.push_back(user_key(n));
            k.push_back(alias_key(n));
            k.push_back(user_key(n) + 1);
        }
        std::shuffle(k.begin(), k.end(), std::default_random_engine(42));
        return k;
    }();
    return keys;
}

template <typename Find>
void run_lookups(benchmark::State& state, Find find) {
    const std::vector<uint32_t>& keys = lookup_keys();
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        found += find(keys[i]) != -1;
        if (++i == keys.size()) i = 0;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}

void BM_FindUser(benchmark::State& state) {
    large_bbs();
    start_library();
    run_lookups(state, bbs_find_user);
}
BENCHMARK(BM_FindUser);

// The same search written with the standard library over the same entries.
int32_t lower_bound_search(const UserIndexEntry* index, uint32_t key) {
    const UserIndexEntry* end = index + bbs_user_count;
    const UserIndexEntry* e = std::lower_bound(
        index, end, key, [](const UserIndexEntry& a, uint32_t k) { return a.key < k; });
    return e != end && e->key == key ? e->record_number : -1;
}

void BM_BaselineLowerBound(benchmark::State& state) {
    large_bbs();
    start_library();
    run_lookups(state, [](uint32_t key) {
        int32_t r = lower_bound_search(bbs_user_index, key);
        return r != -1 ? r : lower_bound_search(bbs_alias_index, key);
    });
}
BENCHMARK(BM_BaselineLowerBound);

}  // namespace

BENCHMARK_MAIN();
