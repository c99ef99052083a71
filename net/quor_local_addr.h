#pragma once
#include "runtime/CQuorString.h"

// The local address choice: which of this machine's IPv4 addresses a socket
// bound to any address advertises. Stateless; callable on any thread. The
// address table and the routing answers come from the platform's
// NetInterfaces, which tests replace.

// Every address of the machine's IPv4 address table as dotted text, in table
// order; empty when the table cannot be read.
void ListLocalAddrs(CQuorStringList& list);
// The addresses of one interface, appended; false when the table cannot be read.
bool ListInterfaceAddrs(int interfaceIndex, CQuorStringList& list);

// Address classes, by value, not by spelling: private is 10/8, 172.16/12 and
// 192.168/16; public is any dotted address outside those, 169.254/16
// (link-local) and 127/8 (loopback). A text that is not a dotted address is
// never private; it counts as public, since only names of outside hosts get
// here.
bool IsPrivateAddr(const char* text);
bool IsPublicAddr(const char* text);
bool IsLinkLocalAddr(const char* text);

// The address to advertise when nothing better is known: the first public
// one, else the first private, else the first link-local, else the first of
// the table; "127.0.0.1" when the table is empty or unreadable.
CQuorString ChooseLocalAddr();
// The addresses of the interface the system would use towards destination
// (a dotted address; a name is not looked up, as that would block the
// caller), appended; "127.0.0.1" when that interface has none. Without a
// dotted destination, a route, an interface or a readable table, the one
// address of ChooseLocalAddr. The first entry is the one to advertise.
void LocalAddrsForDest(const char* destination, CQuorStringList& list);
// The first entry of LocalAddrsForDest.
CQuorString FirstLocalAddrForDest(const char* destination);
