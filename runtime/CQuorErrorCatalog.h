#pragma once

// One table of every error number the component reports, with its fixed English
// text. The numbers are written out in the source so a number seen in a log can
// be grepped straight to its text.
class CQuorErrorCatalog {
public:
    // Size every caller buffer of GetErrorText must have.
    static constexpr int kTextBufferSize = 512;

    // Copies the text of code into buffer (at least kTextBufferSize bytes); a code
    // without an entry gives "Unknown Error: <code>". Null buffer: nothing.
    static void GetErrorText(int code, char* buffer);

    // The catalogue text of code, or nullptr when the catalogue has no entry.
    static const char* FindErrorText(int code);
};
