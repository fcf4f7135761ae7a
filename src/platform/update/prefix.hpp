#pragma once
// The prefix an update writes into, worked on from its open folder. Each folder below it is
// opened a step at a time without following a link, and files are read, put and removed
// relative to the folder that holds them, so a folder swapped for a link meanwhile, by someone
// else who may write into the prefix, can't steer a write or a removal outside it.
//
//     auto root = Folder::open(prefix);                      // the prefix itself
//     auto bin = root->reach("bin", Make::Yes);              // made when missing
//     auto file = bin->folder.open_file("vexlo");            // a regular file, or none
//     auto put = put_file(*fresh_bin, "vexlo", bin->folder);  // renamed into place
//
// Any thread; every call blocks on the file system.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"

namespace vexlo::platform::update {

enum class Make { No, Yes };

struct Reached;

// An open folder; closed with the object.
class Folder {
  public:
    Folder(Folder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    // `path` itself, links on its way followed: the prefix is the place the user chose.
    [[nodiscard]] static Result<Folder> open(const std::filesystem::path& path);

    // The folder `below` names, a relative path of plain names, opened step by step from this one
    // without following a link. With Make::No it stops at the deepest folder that exists; with
    // Make::Yes it makes the missing ones. Fails when a step is a link or no folder.
    [[nodiscard]] Result<Reached> reach(const std::filesystem::path& below, Make make) const;
    // A fresh folder of this user's only, named `stem` and six random characters.
    [[nodiscard]] Result<std::pair<Folder, std::string>> make_private(std::string_view stem) const;

    // What is at `name`, a link not followed; none when nothing is.
    std::optional<struct stat> status(const std::string& name) const;
    // The regular file at `name`, opened for reading without following a link or blocking on a
    // FIFO; none when something else or nothing is there.
    std::optional<RegularFile> open_file(const std::string& name) const;
    // The names of the entries.
    std::vector<std::string> names() const;
    // Writes `bytes` beside `name` and renames them over it, with the umask's permissions.
    [[nodiscard]] Result<void> write_file(const std::string& name, std::string_view bytes) const;
    // Removes `name` and, when it is a folder (not a link to one), all below it.
    void remove_tree(const std::string& name) const;
    // Whether this user may write into the folder. Its own permission bits must let us too: the
    // superuser may write anywhere, but a folder marked read-only is one the package manager
    // looks after.
    bool writable() const;
    // Takes the folder's lock without waiting; false when another process holds it. Held until
    // the folder is closed.
    bool try_lock() const;

    // A path that names this very folder whatever is renamed meanwhile, for code that takes
    // paths; only for a folder nobody else may write into.
    std::filesystem::path through() const;
    // Where the folder was when it was opened, for messages.
    const std::filesystem::path& path() const { return m_path; }

  private:
    Folder(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::filesystem::path m_path;
    friend Result<void> put_file(const Folder&, const std::string&, const Folder&);
};

struct Reached {
    Folder folder;
    bool whole = false; // every folder of the path exists
};

// Moves `name` from `from` into `to`, over what is there: in one step when both are on one file
// system, else through a copy beside it, so a program that starts meanwhile finds the old file
// or the new one.
[[nodiscard]] Result<void> put_file(const Folder& from, const std::string& name, const Folder& to);

} // namespace vexlo::platform::update
