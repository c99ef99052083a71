/*
 * Defines the TCP part's defaulted constructor and destructor out of line.
 */
#include "net/CQuorSocketTCP.h"

#include "net/CQuorSocketSysTCP.h"

CQuorSocketTCP::CQuorSocketTCP() = default;

CQuorSocketTCP::~CQuorSocketTCP() = default;
