/* Runs commands many times, interleaved round by round so that a change in the
 * machine's load falls on all of them alike, and prints for each the median and
 * the fastest wall time from spawn to exit and the peak resident memory.
 *
 *   spawn_timer [-o OUTPUT] ROUNDS NAME=STDIN=PROGRAM[,ARG...] ...
 *
 * Each command reads STDIN and writes to /dev/null, or to the file OUTPUT, made
 * empty before each run. Python or a shell in between
 * would add its own start-up to every figure, and fork from a large process would
 * count that process's memory as the child's; this runner is small. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { max_commands = 8, max_args = 16 };

struct command {
    char* name;
    char* input;
    char* argv[max_args + 1];
    long long* nanoseconds;
    long peak_kib;
};

static int parse(char* description, struct command* command, int rounds) {
    command->name = strtok(description, "=");
    command->input = strtok(NULL, "=");
    char* program = strtok(NULL, "");
    if (command->name == NULL || command->input == NULL || program == NULL) {
        return -1;
    }
    int count = 0;
    for (char* arg = strtok(program, ","); arg != NULL && count < max_args;
         arg = strtok(NULL, ",")) {
        command->argv[count++] = arg;
    }
    command->argv[count] = NULL;
    command->nanoseconds = calloc((size_t)rounds, sizeof *command->nanoseconds);
    return command->nanoseconds == NULL ? -1 : 0;
}

static long long now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static const char* output = "/dev/null";

static int run_once(struct command* command, long long* elapsed) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, command->input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const long long start = now();
    if (posix_spawn(&pid, command->argv[0], &actions, NULL, command->argv, environ) != 0) {
        perror(command->argv[0]);
        return -1;
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("wait4");
        return -1;
    }
    *elapsed = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (usage.ru_maxrss > command->peak_kib) {
        command->peak_kib = usage.ru_maxrss;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: exit status %d\n", command->name, status);
        return -1;
    }
    return 0;
}

static int by_value(const void* a, const void* b) {
    const long long x = *(const long long*)a, y = *(const long long*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc > 2 && strcmp(argv[1], "-o") == 0) {
        output = argv[2];
        argc -= 2;
        argv += 2;
    }
    const int rounds = argc > 2 ? atoi(argv[1]) : 0;
    const int count = argc - 2;
    if (rounds < 1 || count > max_commands) {
        fprintf(stderr, "usage: %s [-o OUTPUT] ROUNDS NAME=STDIN=PROGRAM[,ARG...] ...\n", argv[0]);
        return 2;
    }
    struct command commands[max_commands] = {0};
    for (int i = 0; i < count; ++i) {
        if (parse(argv[i + 2], &commands[i], rounds) != 0) {
            fprintf(stderr, "bad command: %s\n", argv[i + 2]);
            return 2;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            if (run_once(&commands[i], &commands[i].nanoseconds[round]) != 0) {
                return 1;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        qsort(commands[i].nanoseconds, (size_t)rounds, sizeof(long long), by_value);
        printf("%s median_ns=%lld min_ns=%lld peak_kib=%ld\n", commands[i].name,
               commands[i].nanoseconds[rounds / 2], commands[i].nanoseconds[0],
               commands[i].peak_kib);
    }
    return 0;
}
