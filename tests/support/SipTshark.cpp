/*
 * Writes the messages into a capture file, lets tshark dissect it and compares the field line
 * printed for each frame with the message at the same index. Setup problems, a failing tshark or a
 * wrong line count return at once, since nothing can be paired then. After that, failures from all
 * the messages are gathered into one string.
 */
#include "tests/support/SipTshark.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/PeerTools.h"

namespace quortest {

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Keeps empty cells, the last one included, so that positions match the -e options:
// "1|INVITE||0||" gives six cells, of which 2, 4 and 5 are empty.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = line.find('|', start);
        out.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

}  // namespace

std::string CheckSipWithTshark(const std::vector<std::string>& payloads)
{
    if (payloads.empty())
        return "no serialised message was written, so tshark checked nothing";
    TempDir dir;
    if (!dir.Create("sip-tshark"))
        return "no temporary folder";
    const std::string pcap = (dir.Path() / "written.pcap").string();
    const std::string out = (dir.Path() / "fields.txt").string();
    {
        // The inner scope closes the stream, so the whole capture is on disk before tshark opens
        // it.
        std::ofstream f(pcap, std::ios::binary);
        f << PcapOfUdp(payloads, 5060);
    }
    std::string cmd = "/usr/bin/tshark -r " + pcap +
                      " -d udp.port==5060,sip -T fields -E separator='|' -e frame.number -e sip.Method"
                      " -e sip.Status-Code -e sip.Content-Length -e _ws.expert -e _ws.malformed > " + out +
                      " 2>/dev/null";
    // This is the raw wait status, not the exit code: an exit code of 1 shows up as 256.
    int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines = Lines(text.str());
    if (rc != 0)
        return "tshark failed: " + std::to_string(rc);
    if (lines.size() != payloads.size())
        return "tshark read " + std::to_string(lines.size()) + " of " + std::to_string(payloads.size()) +
               " messages";
    std::string failures;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = Fields(lines[i]);
        const std::string& msg = payloads[i];
        if (f.size() < 6) {
            failures += "tshark line: " + lines[i] + "\n";
            continue;
        }
        // A request fills only the method cell and a response only the status cell, so either one
        // is proof enough.
        const bool sip = !f[1].empty() || !f[2].empty();
        std::size_t head = msg.find("\r\n\r\n");
        // The 4 is the blank line's own "\r\n\r\n": found at 100 in a message of 110 bytes, it
        // leaves a body of 6. Without it the body counts as 0.
        std::size_t body = head == std::string::npos ? 0 : msg.size() - head - 4;
        if (!sip)
            failures += "not read as SIP:\n" + msg + "\n";
        if (!f[4].empty() || !f[5].empty())
            failures += "tshark flags: " + f[4] + " " + f[5] + "\n" + msg + "\n";
        // Compared as text, so a message with no Content-Length fails too, even when its body is
        // empty.
        if (std::to_string(body) != f[3])
            failures += "Content-Length " + f[3] + " for a body of " + std::to_string(body) + ":\n" + msg + "\n";
    }
    return failures;
}

}  // namespace quortest
