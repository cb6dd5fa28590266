#include "hvutil/AccountFiles.h"

#include <grp.h>
#include <pwd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

namespace hv::util::system {

namespace {

// Entries longer than this are taken for files that cannot be read.
constexpr std::size_t kLargestEntry = 1 << 20;

struct ClosesFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ClosesFile>;

// The file's whole text; nothing when it cannot be read.
std::optional<std::string> textOf(const std::string& path) {
    const File file(std::fopen(path.c_str(), "re"));
    if (!file) return std::nullopt;
    std::string text;
    std::array<char, 4096> chunk;
    while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get()))
        text.append(chunk.data(), read);
    if (std::ferror(file.get())) return std::nullopt;
    return text;
}

// Calls `take` with each entry of the file, as the C library's reader `next` (fgetpwent_r or
// fgetgrent_r) reads it into a buffer that grows while the entry does not fit; false when the file
// cannot be read. Lines that are no entry are passed over, as the C library's own lookups pass them
// over.
template <class Entry, class Take>
bool forEachEntry(const std::string& path, int (*next)(std::FILE*, Entry*, char*, std::size_t, Entry**),
                  const Take& take) {
    // The readers are given the text from memory: they ask their stream for its position at every
    // entry, which a file stream answers with a system call, and 100,000 entries took three times
    // as long to read.
    std::optional<std::string> text = textOf(path);
    if (!text) return false;
    const File stream(::fmemopen(text->data(), text->size(), "r"));
    if (!stream) return false;
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry{};
        Entry* read = nullptr;
        // An entry that does not fit is read again from its start.
        const int error = next(stream.get(), &entry, buffer.data(), buffer.size(), &read);
        if (error == ERANGE && buffer.size() < kLargestEntry) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) return error == ENOENT;
        take(entry);
    }
}

}  // namespace

AccountFiles::AccountFiles(std::string passwordFile, std::string groupFile)
    : passwordFile_(std::move(passwordFile)), groupFile_(std::move(groupFile)) {}

std::optional<std::vector<AccountFiles::PasswordEntry>> AccountFiles::passwordEntries() const {
    std::vector<PasswordEntry> entries;
    if (!forEachEntry(passwordFile_, ::fgetpwent_r, [&](const passwd& entry) {
            entries.push_back({entry.pw_name, entry.pw_uid, entry.pw_gid});
        })) {
        return std::nullopt;
    }
    return entries;
}

std::optional<std::vector<AccountFiles::GroupEntry>> AccountFiles::groupEntries(gid_t group) const {
    std::vector<GroupEntry> entries;
    if (!forEachEntry(groupFile_, ::fgetgrent_r, [&](const struct group& entry) {
            if (entry.gr_gid != group) return;
            GroupEntry& found = entries.emplace_back();
            for (char* const* member = entry.gr_mem; *member != nullptr; ++member)
                found.members.emplace_back(*member);
        })) {
        return std::nullopt;
    }
    return entries;
}

}  // namespace hv::util::system
