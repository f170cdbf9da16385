// Command-line mistakes, told the same way by every tool.
#include "usage.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int usage_error(const char *command, const char *format, ...) {
    size_t tool = strcspn(command, " ");
    fprintf(stderr, "%.*s: ", (int)tool, command);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, " (see '%s --help')\n", command);
    return EXIT_TROUBLE;
}

bool is_option(const char *argument) { return argument[0] == '-' && argument[1] != '\0'; }

bool asks_help(int argc, char **argv) {
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    return false;
}
