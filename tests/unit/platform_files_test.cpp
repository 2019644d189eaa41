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
