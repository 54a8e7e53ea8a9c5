// Files of their own for data on their way somewhere else (a backup document
// before it is sent or renamed into place, a request body before it is
// read), and the removal of those that a program which ended abruptly left
// behind.
//
// Each such file is held by its writer for its whole life: an advisory lock
// (flock) on a descriptor the writer keeps open, which the system lets go of
// when the writer ends, however it ends. A program that starts beside
// another one using the same folders so tells the files still being written
// from the abandoned ones at once, without waiting for either.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

// An empty owner-only file, made with a name no other process can have
// chosen, held until the last owner drops it, and removed then.
class TempFile {
public:
    // In `directory`, or the system's temporary directory ($TMPDIR, else
    // /tmp) when empty; the name starts with `prefix`. Fails with "Failed to
    // create a temporary file in <directory>: <cause>".
    static Result<TempFile> create(std::string_view prefix, std::string const& directory = {});

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile();

    std::string const& path() const { return m_path; }
    // The file open for reading and writing, as long as it is held: for a
    // writer that reads back what it wrote and needs no second descriptor.
    int descriptor() const { return m_held; }
    // Leaves the file in place (after it was renamed elsewhere) and lets go
    // of it.
    void release();

private:
    TempFile(std::string path, int held)
        : m_path(std::move(path))
        , m_held(held)
    {
    }
    void drop();

    std::string m_path;
    // The descriptor that holds the file's lock.
    int m_held = -1;
};

// Removes every regular file directly in `folder` whose name begins with
// `prefix` and that no program holds any more; a file a live program holds
// stays, and so does everything else. A missing folder has nothing to
// remove. The number of files removed.
std::size_t remove_abandoned_files(std::string const& folder, std::string_view prefix);

// The folder of a data directory for files on their way (`temp_folder`),
// made owner-only when it is missing, once what programs that ended
// abruptly left there and in the backups folder (partial backups) has been
// removed. Each program calls it once as it starts, before it writes such a
// file; files of another program that is running stay. The folder's path, or
// the system's error with it.
Result<std::string> prepare_temp_folder(std::string const& data_dir);

// Writes all of `bytes` at the end of the open file `fd`, through
// interrupted and partial writes. The system's text of the cause when it
// cannot, as a failure that may pass later (a full disk) or an internal one.
Result<Done> write_whole(int fd, std::string_view bytes);

// The whole content of a file: "Failed to open <path>: <cause>", "Failed to
// read <path>: <cause>".
Result<std::string> read_file(std::string const& path);

} // namespace hv
