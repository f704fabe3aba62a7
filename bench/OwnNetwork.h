#pragma once

// A network namespace of the benchmark's own, where it may send to a multicast group: a process
// moves itself into a new one (as root, or as any user inside a user namespace of its own), with
// its loopback up and the route for IPv4 groups (224.0.0.0/4) on it. The processes it starts
// (the program under test, the senders) are in it too, and nothing they send leaves it.

#include <sys/socket.h>

#include <string>

// Moves this process into a network namespace of its own and sets up its loopback; empty when it
// did, else why not. Must be called while the process has one thread only, before anything
// starts another (a user namespace cannot be entered otherwise).
std::string EnterOwnNetwork();
// Whether this process runs in a namespace that it or a process that started it made with
// EnterOwnNetwork.
bool InOwnNetwork();

// The address a sender sends to: text is an IPv4 or IPv6 loopback address (127.0.0.0/8, ::1), or
// an IPv4 multicast group, which is allowed only InOwnNetwork(). False for anything else.
bool BenchDestination(const std::string &text, int port, sockaddr_storage &to, socklen_t &length);
