// xm2mxm in.xm out.mxm [--strict]: converts a tracker module to the show's module format.
// Every XM feature the show's player would not keep, or keeps only approximately, is listed on
// stderr (the first places of each, then a count); with --strict any such feature is an error. The
// output is written under a temporary name and renamed, so a failed run leaves no file behind.
#include "music/xm_convert.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "xm2mxm: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--strict") {
            strict = true;
        } else if (arg.starts_with("--")) {
            return fail("unknown option " + arg);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) return fail("usage: xm2mxm in.xm out.mxm [--strict]");
    const std::string& in_path = paths[0];
    const std::string& out_path = paths[1];

    std::ifstream in(in_path, std::ios::binary);
    if (!in) return fail("cannot read " + in_path);
    const std::vector<uint8_t> xm((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());

    retrace::XmConversion result;
    try {
        result = retrace::convert_xm(xm);
    } catch (const retrace::XmFormatError& e) {
        return fail(in_path + ": " + e.what());
    }
    if (strict && !result.reports.empty()) {
        return fail(in_path + ": " + std::to_string(result.places) +
                    " feature(s) the player approximates or does not keep, first: " +
                    result.reports.front().text());
    }
    for (const auto& report : result.reports)
        std::fprintf(stderr, "xm2mxm: %s: %s: %s\n", in_path.c_str(),
                     retrace::xm_loss_words(report.loss), report.text().c_str());

    const std::string temp_path = out_path + ".tmp";
    {
        std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(result.module.data()),
                  static_cast<std::streamsize>(result.module.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp_path, ignored);
            return fail("cannot write " + out_path);
        }
    }
    std::error_code error;
    std::filesystem::rename(temp_path, out_path, error);
    if (error) {
        std::filesystem::remove(temp_path, error);
        return fail("cannot write " + out_path);
    }
    return 0;
}
