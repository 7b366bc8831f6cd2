// The two sources of listening sockets: the kernel's netlink answer, read from recorded
// datagrams, and the /proc tables, read from recorded text; then both against a real socket.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/posix/listening_sockets.hpp"
#include "platform/unique_fd.hpp"

namespace {

using platform::posix::ListeningSocket;
using platform::listeners_detail::LocalAddress;

// Recorded netlink answers are built with Datagram, fed to read_diag_datagram() one at a time and
// compared with the sockets it collects; recorded /proc text goes through parse_proc_table() to
// the same expected values. At the end a socket of this process is looked up through both real
// sources. The builders stamp this sequence by default and the reader is told to expect it, so a
// message carrying 6 belongs to another request.
constexpr std::uint32_t kSequence = 7;
constexpr std::uint16_t kPort = 8188;

// The four bytes stand in network order at the front of the array, which is where socket() copies
// them from.
LocalAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    LocalAddress address;
    address.bytes = {a, b, c, d};
    return address;
}

LocalAddress v6_loopback() {
    LocalAddress address;
    address.ipv6 = true;
    address.bytes[15] = 1;
    return address;
}

ListeningSocket listening(LocalAddress address, std::uint64_t inode, uid_t uid) {
    return ListeningSocket{address, inode, uid};
}

// Datagrams as the kernel writes them: messages one after another, each padded to 4 bytes.
class Datagram {
public:
    // nlmsg_len counts header and payload but not the padding: a 4-byte payload gives 16 + 4 = 20.
    // The resize then fills up to the next multiple of 4 with zeros, so the next header starts
    // aligned.
    Datagram& message(std::uint16_t type, const void* payload, std::size_t size, std::uint32_t sequence = kSequence,
                      std::uint16_t flags = NLM_F_MULTI) {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        header.nlmsg_seq = sequence;
        append(&header, sizeof header);
        append(payload, size);
        bytes_.resize(NLMSG_ALIGN(bytes_.size()));
        return *this;
    }

    Datagram& socket(const ListeningSocket& socket, std::uint16_t port = kPort, std::uint8_t state = TCP_LISTEN,
                     std::uint32_t sequence = kSequence, std::uint16_t flags = NLM_F_MULTI) {
        // Zeroed first, because an IPv4 address fills only 4 of the 16 bytes of idiag_src.
        inet_diag_msg body{};
        body.idiag_family = socket.address.ipv6 ? AF_INET6 : AF_INET;
        body.idiag_state = state;
        // The diag message carries the port in network byte order, unlike the port handed to the
        // reader.
        body.id.idiag_sport = htons(port);
        std::memcpy(body.id.idiag_src, socket.address.bytes.data(), socket.address.ipv6 ? 16 : 4);
        body.idiag_uid = socket.uid;
        body.idiag_inode = static_cast<std::uint32_t>(socket.inode);
        return message(SOCK_DIAG_BY_FAMILY, &body, sizeof body, sequence, flags);
    }

    // The end of a dump carries a result: 0 for success, a negative errno for a dump that failed
    // on the way. The sequence can be changed so that another request's end can be played in.
    Datagram& done(int result = 0, std::uint32_t sequence = kSequence) {
        return message(NLMSG_DONE, &result, sizeof result, sequence);
    }

    // Takes the code as the kernel sends it, a negative errno; the reader is expected to report it
    // as positive. Code 0 makes the message an acknowledgement. It carries no multi-part flag,
    // since it stands alone.
    Datagram& error(int code) {
        nlmsgerr body{};
        body.error = code;
        return message(NLMSG_ERROR, &body, sizeof body, kSequence, 0);
    }

    // Adds bytes without header or padding, for broken input. Use it last: message() pads the
    // buffer as a whole, so a message after an odd tail would start unaligned.
    Datagram& raw(std::vector<std::uint8_t> bytes) {
        append(bytes.data(), bytes.size());
        return *this;
    }

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void append(const void* data, std::size_t size) {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), begin, begin + size);
    }
    std::vector<std::uint8_t> bytes_;
};

// The inodes 11, 12 and 13 tell these sockets apart. The /proc tables further down repeat the same
// addresses, inodes and users, so changing a value here means changing its row there.
const ListeningSocket kLoopback4 = listening(v4(127, 0, 0, 1), 11, 1000);
const ListeningSocket kWildcard4 = listening(v4(0, 0, 0, 0), 12, 0);
const ListeningSocket kLoopback6 = listening(v6_loopback(), 13, 1000);

struct DiagCase {
    // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
    const char* name;
    std::vector<Datagram> answer;  // every datagram but the last must leave the answer open
    // Compared in order, and also when the answer fails: sockets read before the error stay in the
    // list.
    std::vector<ListeningSocket> found;
    int error;  // 0: the last datagram completes the answer
};

std::vector<DiagCase> diag_cases() {
    // These three share the address of kLoopback4 and differ from it in inode, so one let through
    // by mistake shows up in the comparison.
    const ListeningSocket other_port = listening(v4(127, 0, 0, 1), 20, 1000);
    const ListeningSocket established = listening(v4(127, 0, 0, 1), 21, 1000);
    const ListeningSocket stale = listening(v4(127, 0, 0, 1), 22, 1000);
    std::vector<DiagCase> cases;
    cases.push_back({"OneDatagram",
                     {Datagram().socket(kLoopback4).socket(other_port, 9000).socket(kLoopback6).done()},
                     {kLoopback4, kLoopback6},
                     0});
    cases.push_back({"MultiPart",
                     {Datagram().socket(kLoopback4), Datagram().socket(kWildcard4).socket(kLoopback6), Datagram().done()},
                     {kLoopback4, kWildcard4, kLoopback6},
                     0});
    cases.push_back({"NothingListens", {Datagram().done()}, {}, 0});
    cases.push_back({"OnlyListeningSocketsCount",
                     {Datagram().socket(established, kPort, TCP_ESTABLISHED).socket(kLoopback4).done()},
                     {kLoopback4},
                     0});
    // A late answer to an earlier request on the same socket, its end included, is not ours.
    cases.push_back({"OtherRequestsArePassedOver",
                     {Datagram().socket(stale, kPort, TCP_LISTEN, kSequence - 1).done(0, kSequence - 1),
                      Datagram().socket(kLoopback4).done()},
                     {kLoopback4},
                     0});
    cases.push_back({"KernelError", {Datagram().error(-EPERM)}, {}, EPERM});
    cases.push_back({"ErrorAfterAPart", {Datagram().socket(kLoopback4), Datagram().error(-ENOBUFS)}, {kLoopback4}, ENOBUFS});
    cases.push_back({"DoneWithAnError", {Datagram().socket(kLoopback4).done(-EINTR)}, {kLoopback4}, EINTR});
    cases.push_back({"AcknowledgementInsteadOfTheEnd", {Datagram().error(0)}, {}, EBADMSG});
    // NLM_F_DUMP_INTR says the kernel's list changed during the dump, so it may be inconsistent.
    // The socket in the flagged message is not taken, and EAGAIN marks the answer as one to ask
    // for again.
    cases.push_back({"InterruptedDump",
                     {Datagram().socket(kLoopback4, kPort, TCP_LISTEN, kSequence, NLM_F_MULTI | NLM_F_DUMP_INTR)},
                     {},
                     EAGAIN});
    {
        // Must be a copy: socket() returns a reference to a temporary that is gone after this
        // statement.
        Datagram cut = Datagram().socket(kLoopback4);
        std::vector<std::uint8_t> bytes = cut.bytes();
        // A socket message is 16 + 72 = 88 bytes; 80 remain while nlmsg_len still says 88.
        bytes.resize(bytes.size() - 8);  // the length field still claims the whole message
        cases.push_back({"MessageLongerThanTheDatagram", {Datagram().raw(bytes)}, {}, EBADMSG});
    }
    {
        // The header is consistent here, 20 bytes for 4 of payload; only the body is smaller than
        // an inet_diag_msg.
        const std::uint32_t too_short = 4;
        cases.push_back({"SocketMessageTooShort",
                         {Datagram().message(SOCK_DIAG_BY_FAMILY, &too_short, sizeof too_short)},
                         {},
                         EBADMSG});
    }
    // Six bytes are left after a whole message, fewer than the 16 of a header, so they must be
    // reported and not ignored as padding.
    cases.push_back({"TornHeaderAtTheEnd", {Datagram().socket(kLoopback4).raw({1, 2, 3, 4, 5, 6})}, {kLoopback4}, EBADMSG});
    return cases;
}

class DiagAnswer : public ::testing::TestWithParam<DiagCase> {};

INSTANTIATE_TEST_SUITE_P(Platform, DiagAnswer, ::testing::ValuesIn(diag_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(DiagAnswer, IsReadDatagramByDatagram) {
    const DiagCase& c = GetParam();
    // One list for the whole answer: each read appends to what earlier datagrams gave.
    std::vector<ListeningSocket> found;
    for (std::size_t i = 0; i < c.answer.size(); ++i) {
        auto read = platform::posix::read_diag_datagram(c.answer[i].bytes(), kSequence, kPort, found);
        // A read yields false while more datagrams are due and true once the end was seen.
        if (i + 1 < c.answer.size()) {
            ASSERT_TRUE(read.ok()) << "datagram " << i << ": " << read.error().message;
            EXPECT_FALSE(read.value()) << "datagram " << i << " ended the answer early";
            continue;
        }
        if (c.error == 0) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_TRUE(read.value());
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().code, c.error);
        }
    }
    EXPECT_EQ(found, c.found);
}

TEST(ProcNetTcp, ListeningSocketsOnThePort) {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the tables below are a little-endian kernel's";
    // Port 8188 is 1FFC, 9000 is 2328.
    std::istringstream ipv4(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1FFC 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
        "   1: 00000000:1FFC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12 1 0 100 0 0 10 0\n"
        "   2: 0100007F:1FFC 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 20 1 0 20 4 30 10 -1\n"
        "   3: 0100007F:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 21 1 0 100 0 0 10 0\n"
        "   4: 0100007F:1FFC truncated\n"
        "   5: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 22 1 0 100 0 0 10 0\n");
    // Four such words in a row: the last one of ::1 has the bytes 00 00 00 01 and is printed as
    // 01000000.
    std::istringstream ipv6(
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:1FFC 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 13 1 0 100 0 0 10 0\n");
    // Rows 0 and 1 remain. Row 2 is in state 01, not 0A (listening), row 3 is on port 9000, and
    // rows 4 and 5 are malformed, which drops the row but not the table.
    EXPECT_EQ(platform::posix::parse_proc_table(ipv4, kPort), (std::vector<ListeningSocket>{kLoopback4, kWildcard4}));
    EXPECT_EQ(platform::posix::parse_proc_table(ipv6, kPort), (std::vector<ListeningSocket>{kLoopback6}));
}

// A listening socket of this process on an ephemeral port, with what the kernel should say of it.
struct OwnSocket {
    // Keeps the socket listening; it has to stay open until both sources have been asked.
    platform::UniqueFd fd;
    std::uint16_t port = 0;
    ListeningSocket expected;
};

OwnSocket listen_on_loopback() {
    OwnSocket own;
    own.fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so bind() picks a free one and getsockname() writes it back into this
    // structure.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (::bind(own.fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(own.fd.get(), 1) != 0 ||
        ::getsockname(own.fd.get(), reinterpret_cast<sockaddr*>(&where), &size) != 0)
        ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    own.port = ntohs(where.sin_port);
    // The inode fstat() gives for a socket is the number both sources list for it.
    struct stat status {};
    if (::fstat(own.fd.get(), &status) != 0) ADD_FAILURE() << "fstat: " << std::strerror(errno);
    own.expected = listening(v4(127, 0, 0, 1), status.st_ino, ::geteuid());
    return own;
}

TEST(ListeningSockets, BothSourcesFindARealListenerWithItsInodeAndUser) {
    const OwnSocket own = listen_on_loopback();
    auto from_proc = platform::posix::listening_from_proc(own.port);
    ASSERT_TRUE(from_proc.ok()) << from_proc.error().message;
    EXPECT_EQ(from_proc.value(), std::vector<ListeningSocket>{own.expected});

    auto from_kernel = platform::posix::listening_from_netlink(own.port);
    // Netlink may be refused, in a sandbox for instance. The skip comes after the /proc checks, so
    // those count in any case.
    if (!from_kernel.ok()) GTEST_SKIP() << "this system does not answer over netlink: " << from_kernel.error().message;
    EXPECT_EQ(from_kernel.value(), std::vector<ListeningSocket>{own.expected});
}

}  // namespace
