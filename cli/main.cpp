// reelwright-cli: looks up the command named by the first argument in the
// command table and runs it. A new command is a new CmdXxx.cpp file plus
// one line in the table below.
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace cli {

const std::vector<Command>& CommandTable()
{
    static const std::vector<Command> table = {
        {"info", "[--json] MOVIE", "describe the streams of an AVI or WAVE file", RunInfo},
        {"frame", "MOVIE N OUT.bmp", "save frame N of the movie as a 24-bit BMP file", RunFrame},
        {"make",
         "-o OUT.avi [--fps N] [--size WxH] [--depth 1|4|8|24] [--no-stretch] [--wav FILE] "
         "IMAGE[:COUNT] ...",
         "build a movie from BMP, JPEG and GIF images", RunMake},
        {"extract", "MOVIE FIRST LAST BASE [--format bmp|jpg|gif|png] [--digits N]",
         "save frames FIRST..LAST as BASE<number>.<format>", RunExtract},
    };
    return table;
}

namespace {

void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: reelwright-cli COMMAND [ARGUMENTS]\n\nCommands:\n");
    for (const Command& c : CommandTable()) {
        const std::string head = std::string(c.name) + " " + c.usage;
        std::fprintf(to, "  %-30s %s\n", head.c_str(), c.summary);
    }
}

}  // namespace

}  // namespace cli

int main(int argc, char** argv)
{
    if (argc < 2) {
        cli::PrintUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        cli::PrintUsage(stdout);
        return 0;
    }
    for (const cli::Command& c : cli::CommandTable()) {
        if (name == c.name) {
            AVIFileInit();
            const int status = c.run(cli::Args(argv + 2, argv + argc));
            AVIFileExit();
            return status;
        }
    }
    std::fprintf(stderr, "reelwright-cli: unknown command '%s'\n\n", name.c_str());
    cli::PrintUsage(stderr);
    return 2;
}
