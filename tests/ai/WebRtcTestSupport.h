// What the WebRTC tests share: the data folder, and the expectation file
// that aiortc_make_answer.py writes beside each answer it makes.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quortest {

inline std::string AiDataPath(const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/ai/data/" + name;
}

inline std::string ReadText(const std::string& path)
{
    // Binary mode keeps CR LF pairs as they are in the file. A file that cannot be opened yields
    // an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct AnswerExpectation {
    std::string ufrag;
    std::string password;
    // Filled together with ports: entry i of both lists describes the same candidate.
    std::vector<std::string> addresses;
    std::vector<std::string> ports;
    std::string fingerprint;   // "sha-256 AB:..."
};

inline AnswerExpectation ReadExpectation(const std::string& path)
{
    AnswerExpectation e;
    std::istringstream in(ReadText(path));
    std::string key;
    while (in >> key) {
        if (key == "ufrag") {
            in >> e.ufrag;
        } else if (key == "password") {
            in >> e.password;
        } else if (key == "candidate") {
            std::string address, port;
            in >> address >> port;
            e.addresses.push_back(address);
            e.ports.push_back(port);
        } else if (key == "fingerprint") {
            std::string hash, value;
            in >> hash >> value;
            e.fingerprint = hash + " " + value;
        }
    }
    return e;
}

}  // namespace quortest

