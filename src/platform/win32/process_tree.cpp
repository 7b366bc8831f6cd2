// The process tree through Toolhelp snapshots: parent ids, checked against creation times.

#include "platform/win32/process_tree.hpp"

#include <tlhelp32.h>

#include <map>
#include <vector>

#include "platform/win32/unique_win_handle.hpp"

namespace platform::win32 {
namespace {

// A few rounds catch what the members started while we were looking; a tree that keeps growing
// past that is left to the job.
constexpr int kMaxScans = 5;

struct Member {
    HANDLE process;  // owned by `held` below, or the caller's root
    ULONGLONG created = 0;
};

ULONGLONG creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// (pid, parent pid) of every process now; empty when no snapshot can be made.
std::vector<std::pair<DWORD, DWORD>> parent_links() {
    std::vector<std::pair<DWORD, DWORD>> links;
    const UniqueWinHandle snapshot = adopt_file_handle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return links;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        links.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    return links;
}

}  // namespace

Result<void> end_process_tree(HANDLE root, DWORD root_pid) {
    std::map<DWORD, Member> tree{{root_pid, Member{root, creation_time(root)}}};
    // Our handles keep the descendants' ids from being reused while we work.
    std::vector<UniqueWinHandle> held;
    // The root first, so that it starts nothing new; the others as they are found.
    Result<void> ended;
    if (!::TerminateProcess(root, 1)) ended = last_error();
    for (int scan = 0; scan < kMaxScans; ++scan) {
        bool found = false;
        for (const auto& [pid, parent_pid] : parent_links()) {
            const auto parent = tree.find(parent_pid);
            if (parent == tree.end() || tree.count(pid) != 0 || pid == parent_pid) continue;
            UniqueWinHandle process(
                ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
            if (!process) continue;  // gone already, or not ours to end
            const ULONGLONG created = creation_time(process.get());
            if (created == 0 || created < parent->second.created) continue;  // a newer process on a reused id
            ::TerminateProcess(process.get(), 1);
            tree.emplace(pid, Member{process.get(), created});
            held.push_back(std::move(process));
            found = true;
        }
        if (!found) break;
    }
    return ended;
}

}  // namespace platform::win32
