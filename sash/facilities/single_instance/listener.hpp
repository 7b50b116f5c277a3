#pragma once
// The running instance's side: reading hand-overs from accepted connections,
// each connection on its own, and calling back for them one at a time for the
// life of the process.

#include <chrono>

#include <boost/asio/local/stream_protocol.hpp>

#include "sash/facilities/single_instance.hpp"
#include "sash/result.hpp"
#include "sash/runtime.hpp"

namespace sash::single_instance {

// A launch writes its few bytes at once; a peer that takes longer than this
// for its whole frame is stuck or hostile and must not hold up later ones.
inline constexpr std::chrono::seconds handover_read_limit{5};

// Refuses a peer whose effective user is not this process's own.
Result<void> check_peer_user(int socket_fd);

// Reads and decodes one hand-over from an accepted connection: the peer's
// user is checked first, then a frame within the size bound is read within
// the time limit.
Task<Result<Handover>> receive_handover(boost::asio::local::stream_protocol::socket& socket,
                                        std::chrono::steady_clock::duration limit);

// Accepts connections and reads each one's hand-over on a task of its own,
// under its own time limit, so that idle connections hold up no other. The
// callback runs for each well-formed hand-over, one call at a time, in the
// order in which the hand-overs were read. Runs until the acceptor is closed.
Task<void> serve_handovers(boost::asio::local::stream_protocol::acceptor acceptor, AppHandle app,
                           SecondInstanceCallback callback);

} // namespace sash::single_instance
