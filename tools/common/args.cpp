// Command lines read through getopt_long, with the tools' own messages.
#include "args.h"

#include "shown.h"
#include "usage.h"

#include <stdio.h>
#include <string.h>

ArgScan arg_scan(const char *command, int argc, char **argv, const option *options) {
    optind = 0;  // glibc: a full restart of the scan
    opterr = 0;
    return ArgScan{command, argc, argv, options, nullptr, false};
}

// Whether "--xy" (its first `length` characters) begins the names of two
// options or more, which getopt_long refuses as it refuses an unknown one.
static bool shortens_several(const option *options, const char *argument, size_t length) {
    if (length <= 2 || strncmp(argument, "--", 2) != 0) return false;
    int matches = 0;
    for (const option *o = options; o->name; o++) matches += strncmp(o->name, argument + 2, length - 2) == 0;
    return matches > 1;
}

int next_arg(ArgScan *scan) {
    if (!scan->ended) {
        // "-": operands come back in order as code 1; ":" reports a missing
        // value apart from an unknown option. No short options: -h is help's.
        int code = getopt_long(scan->argc, scan->argv, "-:", scan->options, nullptr);
        if (code == ARG_OPERAND) {
            scan->value = optarg;
            return ARG_OPERAND;
        }
        if (code == '?' || code == ':') {
            const char *argument = scan->argv[optind - 1];
            // The option as typed, up to its "=", for the message.
            char typed[SHOWN_ROOM];
            size_t name = strcspn(argument, "=");
            snprintf(typed, sizeof typed, "%.*s", (int)name, argument);
            if (code == '?' && optopt > 0 && optopt < ARG_FIRST_OPTION) {
                // A short one, perhaps inside "-xy", where optind has not moved on.
                char letter[3] = {'-', (char)optopt, '\0'};
                usage_error(scan->command, "unknown option '%s'", shown(letter));
            } else if (code == '?' && optopt >= ARG_FIRST_OPTION) {
                // A known option given a value it does not take: "--strict=1".
                usage_error(scan->command, "%s takes no value", shown(typed));
            } else if (code == ':') {
                usage_error(scan->command, "no value after %s", shown(argument));
            } else if (shortens_several(scan->options, argument, name)) {
                // An unknown "--x=1" is named without its value, as typed otherwise.
                usage_error(scan->command, "'%s' is short for more than one option", shown(typed));
            } else {
                usage_error(scan->command, "unknown option '%s'", shown(typed));
            }
            return ARG_ERROR;
        }
        if (code != -1) {
            scan->value = optarg;
            return code;
        }
        scan->ended = true;  // after "--", what is left are operands
    }
    if (optind >= scan->argc) return ARG_END;
    scan->value = scan->argv[optind++];
    return ARG_OPERAND;
}
