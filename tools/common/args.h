// args.h - a tool's command line read one way: getopt_long over a table of
// long options, so that "--frames 100" and "--frames=100" are the same, with
// options and operands (files, folders) in any order and "--" ending the
// options. Mistakes are told as usage.h tells them.
//
//     static const option OPTIONS[] = {{"frames", required_argument, nullptr, OPT_FRAMES}, {}};
//     ArgScan scan = arg_scan("orvanta-song render", argc, argv, OPTIONS);  // argv[0]: "render"
//     for (int code; (code = next_arg(&scan)) != ARG_END;) {
//         if (code == ARG_ERROR) return EXIT_TROUBLE;
//         if (code == ARG_OPERAND) ... scan.value is a file ...
//         if (code == OPT_FRAMES) ... scan.value is its value ...
//     }
#pragma once

#include <getopt.h>

enum {
    ARG_END = 0,
    ARG_OPERAND = 1,
    ARG_ERROR = -1,          // told already: an unknown option, or one without its value
    ARG_FIRST_OPTION = 256,  // options' own codes start here
};

struct ArgScan {
    const char *command;  // the tool and its subcommand, for messages
    int argc;
    char **argv;  // argv[0] names the command, as getopt_long expects
    const option *options;
    const char *value;  // the option's value or the operand, after next_arg
    bool ended;         // getopt_long is done: only operands remain
};

// Starts a scan (getopt_long's state is reset).
ArgScan arg_scan(const char *command, int argc, char **argv, const option *options);

// The next argument: an option's code, ARG_OPERAND, ARG_END, or ARG_ERROR
// after printing "unknown option '--x'" or "no value after --x".
int next_arg(ArgScan *scan);
