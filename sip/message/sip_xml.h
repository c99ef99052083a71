#pragma once
#include "runtime/CQuorString.h"

// XML helpers of the recording metadata (XML 1.0 with namespaces, UTF-8).

// Appends the text to out so that it stands safely both as element content
// and inside a quoted attribute value: & < > " ' become entity references;
// tab, LF and CR become character references (so no line of the text can
// ever begin a MIME delimiter); a byte sequence that is not UTF-8, a
// character XML does not allow (other control characters, U+FFFE, U+FFFF)
// becomes U+FFFD. A null text appends nothing.
void sip_xml_escape(const char* text, CQuorString& out);

// True when the text is well-formed XML content that may stand inside an
// element: balanced elements with matching end tags, unique attributes with
// quoted values, character data without a bare & or <, only the predefined
// entities and valid character references, comments, CDATA sections and
// processing instructions, valid UTF-8 of characters XML allows, and every
// element and attribute prefix declared by the fragment itself (or "xml" on
// attributes). A document type declaration is refused, as is any text
// holding forbidden (the body's MIME delimiter is looked for, so that the
// fragment cannot end its part). The empty text is a fragment.
bool sip_xml_is_fragment(const char* text, const char* forbidden = nullptr);
