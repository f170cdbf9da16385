// The tools' command lines through getopt_long: values either way, operands
// in order among the options, and the mistakes told in the tools' own words.
#include "args.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum { OPT_FRAMES = ARG_FIRST_OPTION, OPT_FROM, OPT_STRICT };
const option OPTIONS[] = {{"frames", required_argument, nullptr, OPT_FRAMES},
                          {"from", required_argument, nullptr, OPT_FROM},
                          {"strict", no_argument, nullptr, OPT_STRICT},
                          {}};

// Scans `arguments` (the command's name first) into "code=value" items, the
// last "end" or "error: <message>".
std::vector<std::string> scan(std::vector<std::string> arguments) {
    std::vector<char *> argv;
    for (std::string &a : arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ArgScan s = arg_scan("tool cmd", (int)arguments.size(), argv.data(), OPTIONS);
    std::vector<std::string> items;
    testing::internal::CaptureStderr();
    for (int code;;) {
        code = next_arg(&s);
        if (code == ARG_END) {
            items.push_back("end");
            break;
        }
        if (code == ARG_ERROR) {
            items.push_back("error: " + testing::internal::GetCapturedStderr());
            return items;
        }
        items.push_back(std::to_string(code) + "=" + s.value);
    }
    testing::internal::GetCapturedStderr();
    return items;
}

const std::string F = std::to_string(OPT_FRAMES) + "=", FROM = std::to_string(OPT_FROM) + "=",
                  OPERAND = std::to_string(ARG_OPERAND) + "=";

TEST(NextArg, TakesValuesEitherWayAndOperandsInOrder) {
    std::vector<std::string> expected = {OPERAND + "a.song", F + "100",         OPERAND + "-",        FROM + "bar:3",
                                         F + "200",          OPERAND + "b.wav", OPERAND + "--strict", "end"};
    std::vector<std::string> arguments = {"cmd",          "a.song",       "--frames", "100", "-",
                                          "--from=bar:3", "--frames=200", "b.wav",    "--",  "--strict"};
    EXPECT_EQ(scan(arguments), expected);
    EXPECT_EQ(scan(arguments), expected) << "a second scan starts afresh";
}

TEST(NextArg, TellsEachMistakeOnOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        const char *message;
    };
    const Case cases[] = {
        {{"cmd", "a", "--frames"}, "tool: no value after --frames (see 'tool cmd --help')\n"},
        {{"cmd", "--fast=1"}, "tool: unknown option '--fast' (see 'tool cmd --help')\n"},
        {{"cmd", "-qx"}, "tool: unknown option '-q' (see 'tool cmd --help')\n"},
        {{"cmd", "--strict=1"}, "tool: --strict takes no value (see 'tool cmd --help')\n"},
        {{"cmd", "--fr", "3"}, "tool: '--fr' is short for more than one option (see 'tool cmd --help')\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> items = scan(c.arguments);
        EXPECT_EQ(items.back(), std::string("error: ") + c.message) << c.arguments.back();
    }
}

}  // namespace
