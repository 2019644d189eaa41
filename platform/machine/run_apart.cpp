// A step of the program run in a copy of the process, whose console output
// is read back: what --check uses to run the door's own start-up readers,
// which end the program on an error, and still go on to the next step.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/pc.h"

int pc_run_apart(void (*fn)(void* arg), void* arg, char* text, size_t size) {
    if (size) text[0] = '\0';
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return -1;
    }
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        dup2(p[1], 2);
        fn(arg);
        fflush(stdout);
        _exit(0);
    }
    close(p[1]);
    size_t used = 0;
    for (;;) {
        char chunk[4096];
        ssize_t n = read(p[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && used + 1 < size; ++i) text[used++] = chunk[i];
    }
    if (size) text[used] = '\0';
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
