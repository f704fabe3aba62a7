#pragma once

// A network namespace that a test makes for itself, where it may join multicast groups and send
// to them, and use link-local addresses: the test program starts itself again inside one
// (unshare --map-root-user --net, which an ordinary user may do as well as root).

#include <QString>
#include <QStringList>

#include <vector>

// With "--namespace" as its first argument, the program starts itself again in a network
// namespace of its own and this returns only inside it, or where the system cannot make one
// (see noOwnNamespace). Then arguments holds the program's arguments without "--namespace",
// ended by a null pointer, and it returns true; without "--namespace" it returns false.
bool enterOwnNamespaceIfAsked(int argc, char **argv, std::vector<char *> &arguments);
// Whether this process runs in the namespace it made.
bool inOwnNamespace();
// Why it does not, after enterOwnNamespaceIfAsked.
QString noOwnNamespace();

// Runs ip(8) with the arguments; false, with a warning, when it fails.
bool runIp(const QStringList &arguments);
// What ip(8) prints.
QString ipOutput(const QStringList &arguments);
// In a namespace just made: lo up with the route for IPv4 groups (224.0.0.0/4), and a veth pair
// v0-v1 up, with the link-local addresses fe80::1 on v0 and fe80::2 on v1 and no others. False
// when a step failed.
bool setUpOwnLinks();
