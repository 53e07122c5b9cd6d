// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A name for the simulated device that outlives its pseudo-terminals, as udev's
// /dev/serial/by-id names do for a USB adapter: the link points at the current port while the
// device is plugged in and is gone while it is not. Errors raise Exception with an English text.
class PortSymlink {
public:
    // Refuses a path that exists and is not a symbolic link: that is somebody's file, and
    // replacing it would destroy it. An existing link (left by an earlier run) is taken over.
    explicit PortSymlink(std::string path);
    PortSymlink(const PortSymlink &) = delete;
    PortSymlink &operator=(const PortSymlink &) = delete;
    ~PortSymlink();

    const std::string &path() const { return m_path; }
    // Points the link at target in one step, so whoever opens the path finds either the old
    // port or the new one, never nothing or a half-made link.
    void pointAt(const std::string &target);
    // Removes the link if it still points where this object put it; never throws.
    void remove() noexcept;

private:
    void requireReplaceable() const;

    std::string m_path;
    std::string m_target; // empty while no link of ours exists
};
