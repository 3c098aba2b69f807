// SPDX-License-Identifier: GPL-3.0-or-later
// A fake /proc and /sys tree in a temporary folder, shaped like the kernel's:
// /sys/class/block/<name> links into /sys/devices/.../<disk>[/<partition>].
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

struct FakeTree {
    QTemporaryDir tmp;
    std::filesystem::path root{tmp.path().toStdString()};
    std::filesystem::path proc = root / "proc";
    std::filesystem::path sys = root / "sys";
    std::filesystem::path mounts = root / "mnt";

    FakeTree() {
        std::filesystem::create_directories(proc / "self");
        std::filesystem::create_directories(sys / "class" / "block");
        std::filesystem::create_directories(sys / "dev" / "block");
        std::filesystem::create_directories(mounts);
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // A disk with its removable flag; partitions are "<disk><suffix>".
    void add_disk(const std::string& disk, bool removable, unsigned major, unsigned minor) {
        auto dir = sys / "devices" / "pci0000:00" / "usb1" / "block" / disk;
        write(dir / "removable", removable ? "1\n" : "0\n");
        std::filesystem::create_directory_symlink(dir, sys / "class" / "block" / disk);
        std::filesystem::create_directory_symlink(
            dir, sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    }
    // The MMC device type of an mmcblk disk: "SD" for a card, "MMC" for eMMC.
    void set_mmc_type(const std::string& disk, const std::string& type) {
        write(sys / "devices" / "pci0000:00" / "usb1" / "block" / disk / "device" / "type", type + "\n");
    }
    void add_partition(const std::string& disk, const std::string& part, unsigned major, unsigned minor) {
        auto dir = sys / "devices" / "pci0000:00" / "usb1" / "block" / disk / part;
        write(dir / "partition", "1\n");
        std::filesystem::create_directory_symlink(dir, sys / "class" / "block" / part);
        std::filesystem::create_directory_symlink(
            dir, sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    }
    std::filesystem::path mount_dir(const std::string& name) {
        auto d = mounts / name;
        std::filesystem::create_directories(d);
        return d;
    }
    void set_mountinfo(const std::string& text) { write(proc / "self" / "mountinfo", text); }
};

// One mountinfo line. mount_point is written as given (escape it yourself).
inline std::string mountinfo_line(int id, const std::string& majmin, const std::string& mount_point,
                                  const std::string& fstype, const std::string& source) {
    return std::to_string(id) + " 1 " + majmin + " / " + mount_point + " rw,relatime shared:" +
           std::to_string(id) + " - " + fstype + " " + source + " rw\n";
}
