// A new directory of a program's own in the system's place for temporary files, removed with
// everything in it when the object goes.
#pragma once

#include <string>

namespace platform {

class TemporaryDirectory {
public:
    // Makes "<temporary place>/<prefix><unique part>", open to the user alone. On failure Path()
    // is empty and Error() holds the system's error number.
    explicit TemporaryDirectory(const std::string& prefix);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    int Error() const { return m_error; }

private:
    std::string m_path;
    int m_error = 0;
};

}  // namespace platform
