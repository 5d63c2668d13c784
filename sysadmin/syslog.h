// The system log's shared pieces (syslogd, logger, klogd): the names of
// facilities and levels, a priority from "facility.level", the time stamp
// of a log line and the datagram to the log socket.
#pragma once
#include <sys/un.h>
#include <time.h>
#include "core/text.h"
#include "core/view.h"

constexpr const char* log_socket_path = "/dev/log";
constexpr int log_facilities = 24;  // kern (0) to local7 (23)
constexpr int log_mark_facility = log_facilities;  // syslogd's own "-- MARK --"
constexpr int log_default_priority = 1 * 8 + 5;    // user.notice

// A facility's or a level's number from its name, or -1. The facility
// names take "mark" too (log_mark_facility) when with_mark.
int log_facility_by_name(view name, bool with_mark = false);
int log_level_by_name(view name);
// A priority from "facility.level", "level" alone (facility user) or a
// number; -1 when a name is unknown (a message then names which).
int log_priority_from_text(const char* text);
// "Mmm dd hh:mm:ss", the 15 characters of the classic log line, in local time.
void add_log_time(text& out, time_t when);
// The address of the log socket at path; false when the path is too long
// for one.
bool log_socket_address(const char* path, struct sockaddr_un& addr);
// Opens a datagram socket connected to the log socket at path: the
// descriptor, or -1 with errno.
int log_socket_connect(const char* path);
