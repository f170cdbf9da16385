// exec_timed: runs a command with ORVANTA_EXEC_NS set to the CLOCK_MONOTONIC
// time (in nanoseconds) taken right before the exec, for startup_probe.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: exec_timed COMMAND [ARGS...]\n");
        return 2;
    }
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    char value[32];
    snprintf(value, sizeof value, "%lld", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
    setenv("ORVANTA_EXEC_NS", value, 1);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
