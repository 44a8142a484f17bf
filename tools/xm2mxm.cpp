// xm2mxm in.xm out.mxm [--strict]: converts a tracker module to the show's module format.
// Every XM feature the show's player would not keep, or keeps only approximately, is listed on
// stderr (the first places of each, then a count); with --strict any such feature is an error.
// The input is read as retrace --module reads a module (bounded: a folder, a pipe nobody writes
// to, an endless device are refused), and the output is written as retrace writes its files:
// under a temporary name of its own, created afresh (a link standing in the way is never
// followed) and renamed when complete, so a failed run leaves no file behind; a device or a
// pipe named as the output is written in place.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frontends/files/output_file.h"
#include "module_tools/module_file.h"
#include "module_tools/xm_convert.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "xm2mxm: %s\n", message.c_str());
    return 1;
}

// The output's temporary name is renamed over the output at the end, so an output that is the
// input (by the same path, a link or a "..") would replace the XM a person converts with what
// came out of it.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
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
    if (same_file(in_path, out_path))
        return fail(out_path + " is the input; the converted module needs a file of its own");

    std::vector<uint8_t> xm;
    if (std::string error; !retrace::frontends::read_module_bytes(in_path, xm, error))
        return fail(error);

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

    try {
        retrace::frontends::OutputFile out(out_path);
        out.write(result.module.data(), result.module.size());
        out.commit();
    } catch (const retrace::frontends::OutputError& e) {
        return fail(e.what());
    }
    return 0;
}
