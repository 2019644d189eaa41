// The machine's files: name mapping, text mode, region locks.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/sim_fixture.h"

using PlatformFiles = SimPcTest;

TEST_F(PlatformFiles, DosNamesFindLowerCaseFilesAndDirectories) {
    write_file("bbs/node1/door.sys", "x");
    EXPECT_TRUE(pc_file_exists("BBS\\NODE1\\DOOR.SYS"));
    EXPECT_TRUE(pc_file_exists("C:\\BBS\\NODE1\\DOOR.SYS"));
    EXPECT_TRUE(pc_file_exists("bbs/node1/door.sys"));
    EXPECT_FALSE(pc_file_exists("BBS\\NODE2\\DOOR.SYS"));
    char path[4096];
    ASSERT_TRUE(pc_map_path("C:\\BBS\\NODE1\\NEW.TXT", path, sizeof path));
    EXPECT_EQ(std::string(path), dir + "/bbs/node1/NEW.TXT");  // a new name keeps its spelling
    EXPECT_FALSE(pc_map_path("C:\\BBS", path, 4));
}

TEST_F(PlatformFiles, HostPathsAndDotDotInDosNames) {
    write_file("bbs/node1/door.sys", "x");
    write_file("Doors/Yarrow/door.cfg", "x");
    std::string upper = dir;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string name, host;  // @ is the scratch directory, drive C:
    } cases[] = {
        // A host path is the host's, matched component by component.
        {dir + "/doors/yarrow/door.cfg", "@/Doors/Yarrow/door.cfg"},
        {upper + "/DOORS/YARROW/DOOR.CFG", "@/Doors/Yarrow/door.cfg"},
        {upper + "/BBS/NODE1/\\DOOR.SYS", "@/bbs/node1/door.sys"},
        // A backslash at the start is the current drive's root.
        {"\\BBS\\NODE1\\DOOR.SYS", "@/bbs/node1/door.sys"},
        // ".." never climbs above the drive's directory.
        {"C:\\..\\..\\BBS\\NODE1", "@/bbs/node1"},
        {"C:\\BBS\\..\\..\\..\\ETC", "@/ETC"},
        {"..\\..\\..\\..\\BBS", "@/bbs"},
        {"C:\\BBS\\NODE1\\..\\NODE1\\DOOR.SYS", "@/bbs/node1/door.sys"},
        // A host path may climb as far as the host's root.
        {dir + "/bbs/../../", dir.substr(0, dir.rfind('/'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char path[4096];
        ASSERT_TRUE(pc_map_path(c.name.c_str(), path, sizeof path));
        std::string want = c.host;
        if (want[0] == '@') want.replace(0, 1, dir);
        EXPECT_EQ(std::string(path), want);
    }
}

// The door may start outside every drive (a BBS runs it from its own
// directory); names on a drive still stay inside that drive.
TEST_F(PlatformFiles, DriveNamesStayOnTheirDriveFromOutsideEveryDrive) {
    write_file("srv/bbs/node1/door.sys", "x");
    write_file("srv/data/x", "x");
    write_file("elsewhere/x", "x");
    pc_config().drive_root[2] = dir + "/srv/bbs";
    pc_config().drive_root[3] = dir + "/srv/data";
    ASSERT_EQ(chdir((dir + "/elsewhere").c_str()), 0);
    struct Case {
        const char* name;
        const char* host;  // below the scratch directory
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        char path[4096];
        ASSERT_TRUE(pc_map_path(c.name, path, sizeof path));
        EXPECT_EQ(std::string(path), dir + c.host);
    };
    const Case outside[] = {
        // A drive-relative name starts at the drive's root, not here.
        {"C:X", "/srv/bbs/X"},
        {"C:", "/srv/bbs"},
        {"C:NODE1\\DOOR.SYS", "/srv/bbs/node1/door.sys"},
        {"c:..\\X", "/srv/bbs/X"},
        {"C:..\\..\\..\\ETC", "/srv/bbs/ETC"},
        {"C:\\..\\X", "/srv/bbs/X"},
        {"\\..\\X", "/srv/bbs/X"},
        {"D:..\\X", "/srv/data/x"},
        // A name without a drive is the current directory's.
        {"x", "/elsewhere/x"},
    };
    for (const Case& c : outside) check(c);
    // Once the door is on the drive, its current directory is the drive's.
    ASSERT_EQ(pc_chdir("C:\\NODE1"), 0);
    const Case inside[] = {
        {"C:DOOR.SYS", "/srv/bbs/node1/door.sys"},
        {"C:..\\X", "/srv/bbs/X"},
        {"C:..\\..\\..\\X", "/srv/bbs/X"},
        {"..\\..\\X", "/srv/bbs/X"},
        {"D:X", "/srv/data/x"},
    };
    for (const Case& c : inside) check(c);
}

TEST_F(PlatformFiles, FindFilesListsMatchesIgnoringCase) {
    write_file("bbs/node1/dorinfo3.def", "x");
    write_file("bbs/node1/DORINFO4.DEF", "x");
    write_file("bbs/node1/dorinfo10.def", "x");
    write_file("bbs/node1/door.sys", "x");
    char names[4][PC_NAME_SIZE];
    ASSERT_EQ(pc_find_files("C:\\BBS\\NODE1\\DORINFO?.DEF", names, 4), 2);
    EXPECT_STREQ(names[0], "dorinfo3.def");
    EXPECT_STREQ(names[1], "DORINFO4.DEF");
    // Counted beyond the room; a name longer than 8.3 is none of DOS.
    EXPECT_EQ(pc_find_files("C:\\BBS\\NODE1\\*.*", names, 1), 3);
    EXPECT_EQ(pc_find_files("C:\\BBS\\NODE9\\*.*", names, 4), 0);

    // Stars anywhere, and any number of them: a directory line may hold many,
    // and each must cost no more than the others.
    const std::string stars(60, '*');
    struct {
        std::string last;
        int found;
    } cases[] = {
        {"D*R.SYS", 1},   {"DOOR.SYS*", 1},
        {"?OOR.SY?", 1},  {"**DOOR.SYS", 1},
        {"*O*O*.*E*", 2}, {"DOOR.SYS?", 0},
        {"*.DEFX", 0},    {stars + "DORINFO?.DEF", 2},
        {stars + "X", 0}, {stars + "D" + stars + "R" + stars + "Q", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        EXPECT_EQ(pc_find_files(("C:\\BBS\\NODE1\\" + c.last).c_str(), names, 4), c.found);
    }
}

TEST_F(PlatformFiles, TextModeTranslatesLineEndsAndStopsAtCtrlZ) {
    write_file("t.txt", "one\r\ntwo\nthree\rfour\x1Atail");
    PcFile* f = pc_fopen("T.TXT", "rt");
    ASSERT_NE(f, nullptr);
    char line[64];
    std::string all;
    while (pc_fgets(line, sizeof line, f)) all += line;
    EXPECT_EQ(all, "one\ntwo\nthree\rfour");
    EXPECT_TRUE(pc_feof(f));
    pc_fclose(f);

    f = pc_fopen("out.txt", "wt");
    pc_fputs("a\nb\n", f);
    pc_fclose(f);
    EXPECT_EQ(read_file("out.txt"), "a\r\nb\r\n");

    f = pc_fopen("t.txt", "rb");
    char raw[5] = {};
    EXPECT_EQ(pc_fread(raw, 1, 4, f), 4u);
    EXPECT_STREQ(raw, "one\r");
    pc_fclose(f);
}

TEST_F(PlatformFiles, TextReadsInBlocksGiveWhatByteByByteReadsGive) {
    const char* texts[] = {
        "one\r\ntwo\nthree\rfour\r\r\nfive\r",
        "ends in CR LF\r\n",
        "\r\n\r\n\r\r\n\n",
        "stops\r\nhere\x1A"
        "and not\r\nhere",
        "\x1A",
        "a CR, then the end\r\x1A\nnot this",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        write_file("t.txt", text);
        PcFile* f = pc_fopen("t.txt", "rt");
        ASSERT_NE(f, nullptr);
        std::string want;
        for (int c; (c = pc_fgetc(f)) != EOF;) want += char(c);
        pc_fclose(f);
        // Block sizes that end a block on a CR, between CR and LF, and past the end.
        for (size_t size : {1u, 2u, 3u, 5u, 4096u}) {
            SCOPED_TRACE(size);
            f = pc_fopen("t.txt", "rt");
            std::string got;
            char block[4096];
            for (size_t n; (n = pc_fread(block, 1, size, f)) > 0;) got.append(block, n);
            EXPECT_EQ(got, want);
            EXPECT_TRUE(pc_feof(f));
            EXPECT_EQ(pc_fgetc(f), EOF) << "nothing after the end";
            pc_fclose(f);
        }
    }
}

TEST_F(PlatformFiles, TextAppendAfterATrailingCtrlZIsReadable) {
    struct Case {
        const char* before;
        const char* mode;
        std::string after;
    } cases[] = {
        {"Ann: first page\r\n\x1A", "at", "Ann: first page\r\nBob: second\r\n"},
        {"Ann: first page\r\n", "at", "Ann: first page\r\nBob: second\r\n"},
        {"\x1A", "a", "Bob: second\r\n"},
        // Only a Ctrl-Z at the very end goes, and only in text mode.
        {"a\x1A\r\n", "at", "a\x1A\r\nBob: second\r\n"},
        {"data\x1A", "ab",
         "data\x1A"
         "Bob: second\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write_file("1.bbs", c.before);
        PcFile* f = pc_fopen("1.BBS", c.mode);
        ASSERT_NE(f, nullptr);
        pc_fputs("Bob: second\n", f);
        pc_fclose(f);
        EXPECT_EQ(read_file("1.bbs"), c.after);
    }
}

TEST_F(PlatformFiles, RegionLockRefusesAnotherProcessUntilReleased) {
    write_file("node.dat", std::string(256, 'x'));
    PcFile* f = pc_fsopen("NODE.DAT", "r+b", PC_SH_DENYNO);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(pc_lock(f, 0, 256), 0);
    // Another process: an overlapping lock is refused, a disjoint one taken.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open((dir + "/node.dat").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 100;
        fl.l_len = 10;
        bool refused = fcntl(fd, F_OFD_SETLK, &fl) != 0;
        fl.l_start = 300;
        bool disjoint = fcntl(fd, F_OFD_SETLK, &fl) == 0;
        _exit(refused && disjoint ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Closing some other descriptor of the same file keeps the lock.
    close(open((dir + "/node.dat").c_str(), O_RDONLY));
    pid = fork();
    if (pid == 0) {
        int fd = open((dir + "/node.dat").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_len = 1;
        _exit(fcntl(fd, F_OFD_SETLK, &fl) != 0 ? 0 : 1);
    }
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pc_unlock(f, 0, 256), 0);
    pc_fclose(f);
}

TEST_F(PlatformFiles, CurrentDirectoryFollowsDosNames) {
    write_file("bbs/node1/x", "");
    EXPECT_EQ(pc_chdir("C:\\BBS\\NODE1"), 0);
    EXPECT_EQ(cwd(), dir + "/bbs/node1");
    char cur[128];
    EXPECT_EQ(pc_getdisk(), 2);
    ASSERT_EQ(pc_getcurdir(0, cur, sizeof cur), 0);
    EXPECT_STREQ(cur, "bbs\\node1");
    EXPECT_EQ(pc_chdir("NOWHERE"), -1);
    EXPECT_EQ(cwd(), dir + "/bbs/node1");
}
