// Paths of the REE file system that the agent provides from the start.
// REE paths are absolute; the agent maps them below its root directory.
#pragma once

namespace ree_agent {

// Folders that exist in every REE root.
inline constexpr const char *kStandardFolders[] = {
    "/data/vendor/pyx",
    "/mnt/vendor/persist/rpmb",
    "/sys/bus/platform/devices/qvos",
    "/dev",
};

// The TEE node: ioctl 0x50 answers the fingerprint TA's UUID.
inline constexpr const char *kTzVfsNode = "/dev/tz_vfs";
// Secure drivers write their driver id (hex text) here to notify the REE; the
// agent appends every write as one line to this file and keeps it in memory.
inline constexpr const char *kNotifyNode = "/sys/bus/platform/devices/qvos/notify_ree_dci_handler";
// Folder and file of the persistent REE properties.
inline constexpr const char *kPropertyFolder = "/data/property";
inline constexpr const char *kPropertyFile = "tee_persist.prop";

}  // namespace ree_agent
