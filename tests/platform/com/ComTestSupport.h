/*
 * Creates a temporary directory and points both store roots at subfolders of it while the object
 * lives; the destructor clears the roots first and then deletes the directory with everything in
 * it.
 */
#pragma once
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/com/ComRegistry.h"

// A fresh folder holding both store roots, removed afterwards.
class CTempStore {
public:
    CTempStore()
    {
        char pattern[] = "/tmp/quor-com-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_dir = made != nullptr ? made : "";
        quor::com::SetStoreRoots(m_dir + "/machine", m_dir + "/user");
    }
    ~CTempStore()
    {
        quor::com::SetStoreRoots("", "");
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};
