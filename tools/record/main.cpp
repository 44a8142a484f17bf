// show_record: runs the show headless in each configuration of the frozen record (all at
// once, a thread each) and writes the record file; with --pictures DIR it also writes every
// entry's picture into DIR for a person to look at.
//   show_record [--pictures DIR] FILE
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "frontends/files/output_file.h"
#include "tools/record/record.h"

using namespace retrace;

// Returns 2 for a bad command line, 1 when the folder, a run or the output fails, and 0 once the
// file is committed.
int main(int argc, char** argv) {
    std::string pictures_dir;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The option needs a word after it: a trailing --pictures falls through to the last branch
        // and is refused, because a file name may not begin with '-'. A second file name ends
        // there too.
        if (arg == "--pictures" && i + 1 < argc) {
            pictures_dir = argv[++i];
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            std::cerr << "show_record: unexpected argument " << arg
                      << " (usage: show_record [--pictures DIR] FILE)\n";
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr
            << "show_record: no record file named (usage: show_record [--pictures DIR] FILE)\n";
        return 2;
    }
    // Done before any thread starts, so a folder that cannot be made is reported without waiting
    // for the runs. A folder that already exists is no error.
    if (!pictures_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(pictures_dir, ec);
        if (ec) {
            std::cerr << "show_record: cannot create folder " << pictures_dir << ": "
                      << ec.message() << "\n";
            return 1;
        }
    }

    constexpr size_t count = std::size(record::configurations);
    // One slot per configuration, sized up front: each thread writes only its own slots and the
    // outer vectors never grow, so no lock is needed.
    std::vector<std::vector<record::Entry>> runs(count);
    std::vector<std::string> errors(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        // i is copied because the loop goes on changing it. Exceptions must be caught in here, as
        // one that leaves a thread's function terminates the program.
        threads.emplace_back([&, i] {
            try {
                runs[i] = record::record_run(record::configurations[i], pictures_dir);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    // The slots may be read only after these joins.
    for (std::thread& t : threads) t.join();
    // One failed run means no record at all; the first error in table order is the one printed.
    for (const std::string& error : errors) {
        if (error.empty()) continue;
        std::cerr << "show_record: " << error << "\n";
        return 1;
    }

    try {
        frontends::OutputFile out(path);
        // Entries follow the order of the table, not the order in which the threads finish.
        std::string text = std::string(record::record_header) + "\n";
        for (const auto& run : runs)
            for (const record::Entry& e : run) text += record::format_entry(e) + "\n";
        out.write(text.data(), text.size());
        out.commit();
    } catch (const frontends::OutputError& e) {
        std::cerr << "show_record: " << e.what() << "\n";
        return 1;
    }
    size_t entries = 0;
    for (const auto& run : runs) entries += run.size();
    std::cout << "show_record: wrote " << path << " (" << entries << " entries in " << count
              << " configurations)\n";
    return 0;
}
