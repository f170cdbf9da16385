// usage.h - how every tool tells a mistake on its command line: one line on
// standard error that names the help to read, and exit status 2; and the
// exit statuses every tool shares.
//
//     return usage_error("orvanta-song render", "unknown option '%s'", argv[i]);
//     // orvanta-song: unknown option '--fast' (see 'orvanta-song render --help')
#pragma once

enum {
    EXIT_PROBLEMS = 1,  // what the tool checks has problems (a song, the levels)
    EXIT_TROUBLE = 2,   // a usage or I/O error
};

// `command` is the tool's name, optionally followed by its subcommand.
// Returns EXIT_TROUBLE.
int usage_error(const char *command, const char *format, ...) __attribute__((format(printf, 2, 3)));

// An argument that looks like an option; "-" alone is a file (standard input
// or output).
bool is_option(const char *argument);

// Whether the arguments ask for help: "--help" or "-h" anywhere.
bool asks_help(int argc, char **argv);
