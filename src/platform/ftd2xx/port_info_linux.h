// What a serial port is, for `uiacq --list` on Linux: its stable name under
// /dev/serial/by-id, the USB adapter behind it (from sysfs), and whether
// uiacq could open it now. The folders are arguments so that the tests can
// give trees of their own.
#pragma once

#include <string>
#include <vector>

// The first of ports whose USB adapter (found under class_dir) reports the
// serial number serial; empty when none does. An empty serial matches none.
std::string port_with_serial(const std::vector<std::string> &ports, const std::string &serial,
                             const std::string &class_dir);

// The USB device a tty belongs to. Texts are as the device reports them and
// may be empty (many adapters have no serial number).
struct usb_details {
    bool found = false;          // false: no USB device above the tty
    std::string vendor_id;       // 4 hex digits, e.g. "0403"
    std::string product_id;      // e.g. "6001"
    std::string manufacturer;    // e.g. "FTDI"
    std::string product;         // e.g. "FT232R USB UART"
    std::string serial;          // e.g. "A1B2C3D4"
    std::string port_path;       // where it is plugged in: bus and hub ports, e.g. "1-2" or "1-1.4"
    bool high_speed = false;     // it runs at USB 2.0's high speed (480 Mbit/s) or faster
};

// The USB device above the tty named tty_name (e.g. "ttyUSB0") in class_dir
// (normally /sys/class/tty): the nearest folder up from the tty's device
// link that has an idVendor file.
usb_details usb_details_of(const std::string &tty_name, const std::string &class_dir);

// The entry of by_id_dir (normally /dev/serial/by-id) that leads to the same
// device file as port, as by_id_dir + "/" + name; empty when none does.
std::string by_id_name_of(const std::string &port, const std::string &by_id_dir);

// The tty name of a port path, following links: "/dev/serial/by-id/x" and
// "/dev/ttyUSB0" both give "ttyUSB0". Empty when the path does not resolve.
std::string tty_name_of(const std::string &port);

enum class port_state {
    not_seen_in_use,  // no holder seen (programs of other users can't be seen)
    taken,            // a program is seen holding it open, or its lock
    no_access,        // this user may not open it
    missing,          // no such file
    unusable,         // not a character device, or it can't be looked at
};

struct port_usage {
    port_state state = port_state::unusable;
    std::string detail;  // taken: "minicom (pid 1234)" when known; else the error's text
};

// Whether another program is seen using port, found without opening it (an
// open raises DTR and RTS, and the close drops them, which resets some
// devices): the processes in proc_dir (normally /proc) that this user may
// see are searched for an open descriptor of the port (this process left
// out), and proc_dir's locks for a lock on it (as uiacq's driver layer
// takes, by any user). Then the permissions tell whether this user may open it.
port_usage port_usage_of(const std::string &port, const std::string &proc_dir);
