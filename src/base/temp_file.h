// A file of its own for data on its way somewhere else (a backup document
// before it is sent, a request body before it is read).
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace hv {

// An empty owner-only file, made with a name no other process can have
// chosen, and removed when the last owner drops it.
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
    // Leaves the file in place (after it was renamed elsewhere).
    void release() { m_path.clear(); }

private:
    explicit TempFile(std::string path)
        : m_path(std::move(path))
    {
    }
    std::string m_path;
};

// The whole content of a file: "Failed to open <path>: <cause>", "Failed to
// read <path>: <cause>".
Result<std::string> read_file(std::string const& path);

} // namespace hv
