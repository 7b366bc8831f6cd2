// The listener check on Windows: the listening sockets and their owning processes from the TCP
// tables, ours when the owner is a member of our job or in the tree of our child.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/job.hpp"
#include "platform/listeners.hpp"
#include "platform/win32/child_impl.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/job_impl.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace platform {
namespace {

using listeners_detail::LocalAddress;

struct Listening {
    LocalAddress address;
    DWORD pid = 0;
};

// The table grows between the size query and the read when sockets open meanwhile: ask again.
Result<std::vector<unsigned char>> tcp_table(ULONG family) {
    std::vector<unsigned char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 5; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD status = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (status == NO_ERROR) return buffer;
        if (status != ERROR_INSUFFICIENT_BUFFER) return win32::windows_error(status);
        buffer.resize(size + 4096);
    }
    return win32::windows_error(ERROR_INSUFFICIENT_BUFFER);
}

std::uint16_t port_of(DWORD field) { return ntohs(static_cast<u_short>(field & 0xffff)); }

Result<std::vector<Listening>> listening_on(std::uint16_t port) {
    std::vector<Listening> found;
    auto ipv4 = tcp_table(AF_INET);
    if (!ipv4) return ipv4.error();
    const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4.value().data());
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table4->table[i];
        if (port_of(row.dwLocalPort) != port) continue;
        Listening entry;
        std::memcpy(entry.address.bytes.data(), &row.dwLocalAddr, 4);  // already in network order
        entry.pid = row.dwOwningPid;
        found.push_back(entry);
    }
    // A system without IPv6 has no second table; that is no reason to give up.
    if (auto ipv6 = tcp_table(AF_INET6)) {
        const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6.value().data());
        for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
            if (port_of(row.dwLocalPort) != port) continue;
            Listening entry;
            entry.address.ipv6 = true;
            std::memcpy(entry.address.bytes.data(), row.ucLocalAddr, 16);
            entry.pid = row.dwOwningPid;
            found.push_back(entry);
        }
    }
    return found;
}

ULONGLONG creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::map<DWORD, DWORD> parents() {
    std::map<DWORD, DWORD> links;
    const UniqueWinHandle snapshot = adopt_file_handle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return links;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        links[entry.th32ProcessID] = entry.th32ParentProcessID;
    return links;
}

// Whether `pid` descends from our child. Ids are reused, so each link counts only when the
// parent was created before the child it claims; our handle keeps the root's id its own.
bool descends_from_child(DWORD pid, const Child::Impl& child, const std::map<DWORD, DWORD>& links) {
    const ULONGLONG root_created = creation_time(child.process.get());
    ULONGLONG below_created = ~0ULL;
    for (int depth = 0; depth < 4096 && pid != 0; ++depth) {
        if (pid == child.pid) return root_created != 0 && root_created <= below_created;
        UniqueWinHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        const ULONGLONG created = process ? creation_time(process.get()) : 0;
        if (created == 0 || created > below_created) return false;
        below_created = created;
        const auto parent = links.find(pid);
        if (parent == links.end() || parent->second == pid) return false;
        pid = parent->second;
    }
    return false;
}

std::string program_of(HANDLE process) {
    wchar_t path[MAX_PATH * 4] = {};
    DWORD size = static_cast<DWORD>(std::size(path));
    if (process == nullptr || !::QueryFullProcessImageNameW(process, 0, path, &size)) return {};
    const std::wstring_view full(path, size);
    const auto slash = full.find_last_of(L"\\/");
    return win32::narrow(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

ListenerOwner verdict_on(DWORD pid, const Child::Impl* child, const Job* job, const std::map<DWORD, DWORD>& links) {
    UniqueWinHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    BOOL in_job = FALSE;
    if (process && job != nullptr && ::IsProcessInJob(process.get(), job->impl().handle.get(), &in_job) && in_job)
        return {ListenerOwner::Kind::ours, 0, {}};
    if (child != nullptr && descends_from_child(pid, *child, links)) return {ListenerOwner::Kind::ours, 0, {}};
    return {ListenerOwner::Kind::foreign, pid, program_of(process.get())};
}

}  // namespace

Result<LoopbackListeners> loopback_listeners(std::uint16_t port, const Child* child, const Job* job) {
    auto sockets = listening_on(port);
    if (!sockets) return sockets.error();
    const auto links = parents();
    LoopbackListeners result;
    for (const Listening& socket : sockets.value()) {
        const auto covered = listeners_detail::coverage_of(socket.address);
        if (!covered.ipv4 && !covered.ipv6) continue;
        // Process 0 owns no socket on Windows; a table that says so (Wine's) names no owner at all,
        // and nothing can be told from it either way.
        if (socket.pid == 0) return Error{0, "系统没有报告监听该端口的进程"};
        const ListenerOwner verdict = verdict_on(socket.pid, child != nullptr ? &child->impl() : nullptr, job, links);
        if (covered.ipv4) listeners_detail::merge(result.ipv4, verdict);
        if (covered.ipv6) listeners_detail::merge(result.ipv6, verdict);
    }
    return result;
}

}  // namespace platform
