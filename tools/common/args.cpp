// Command lines read through getopt_long, with the tools' own messages.
#include "args.h"

#include "usage.h"

#include <string.h>

ArgScan arg_scan(const char *command, int argc, char **argv, const option *options) {
    optind = 0;  // glibc: a full restart of the scan
    opterr = 0;
    return ArgScan{command, argc, argv, options, nullptr, false};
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
            if (code == '?' && optopt > 0 && optopt < ARG_FIRST_OPTION) {
                // A short one, perhaps inside "-xy", where optind has not moved on.
                usage_error(scan->command, "unknown option '-%c'", optopt);
            } else if (code == ':') {
                usage_error(scan->command, "no value after %s", argument);
            } else {
                // An unknown "--x=1" is named without its value, as typed otherwise.
                size_t name = strcspn(argument, "=");
                usage_error(scan->command, "unknown option '%.*s'", (int)name, argument);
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
