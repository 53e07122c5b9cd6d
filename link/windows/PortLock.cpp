// SPDX-License-Identifier: MIT
// Windows keeps no lock files for ports: the system itself refuses a second open, so a lock is
// never there to take.

#include "PortLock.h"

namespace tty {

PortLock::Result PortLock::acquire(const QString &, const QStringList &) {
    return Result::NoLock;
}

LockFolders systemLockFolders() {
    return {};
}

void PortLock::release() noexcept {
    m_path.clear();
}

} // namespace tty
