// A file system made in an image file and mounted through a loop device for a test's life:
// unmounted and detached again whatever the test did. Needs root, a loop device, the kernel's
// driver and the file system's mkfs; where any lacks, skipReason() says which.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Commands.h"

namespace splicor::testing {

class LoopImage {
public:
    // A file system of `type` ("xfs", "btrfs", "ext4") of `megabytes` in dir, mkfs given its
    // options (XFS's "-m reflink=1").
    LoopImage(const std::string& dir, const std::string& type, int megabytes,
              const std::string& options = "")
        : m_image(dir + "/" + type + ".img"), m_mount(dir + "/" + type) {
        const std::string mkfs = "mkfs." + type;
        if (::geteuid() != 0) {
            m_skip = "loop mounts need root";
            return;
        }
        if (std::system(("command -v " + mkfs + " >/dev/null").c_str()) != 0) {
            m_skip = mkfs + " is needed";
            return;
        }
        if (std::system(("truncate -s " + std::to_string(megabytes) + "M '" + m_image + "' && " +
                         mkfs + " -q " + options + " '" + m_image + "' >/dev/null 2>&1")
                            .c_str()) != 0) {
            m_skip = mkfs + " failed on the image";
            return;
        }
        m_device = commandOutput("losetup --find --show '" + m_image + "' 2>/dev/null");
        while (!m_device.empty() && m_device.back() == '\n') m_device.pop_back();
        if (m_device.empty()) {
            m_skip = "no free loop device";
            return;
        }
        std::filesystem::create_directory(m_mount);
        if (std::system(("mount -t " + type + " '" + m_device + "' '" + m_mount + "' 2>/dev/null")
                            .c_str()) != 0) {
            m_skip = "the kernel cannot mount " + type + " here";
            return;
        }
        m_mounted = true;
    }
    ~LoopImage() {
        if (m_mounted && ::umount2(m_mount.c_str(), 0) != 0) ::umount2(m_mount.c_str(), MNT_DETACH);
        if (!m_device.empty()) std::system(("losetup -d '" + m_device + "' 2>/dev/null").c_str());
        std::error_code ignored;
        std::filesystem::remove(m_image, ignored);
    }
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    const std::string& skipReason() const { return m_skip; }
    const std::string& folder() const { return m_mount; }
    // The bytes free to a user, once what is written is on disk.
    int64_t freeBytes() const {
        std::system(("sync -f '" + m_mount + "'").c_str());
        struct statvfs info {};
        if (::statvfs(m_mount.c_str(), &info) != 0) return -1;
        return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    }

private:
    std::string m_image, m_mount, m_device, m_skip;
    bool m_mounted = false;
};

}  // namespace splicor::testing
