#pragma once
#include <cstdint>

#include "net/CQuorAsyncLibIOCP.h"
#include "platform/Ipv4Address.h"
#include "platform/Socket.h"

// The receive side of both halves' UDP sockets: each has its own receive
// record (a kBufferSize buffer with one byte more for the NUL), read and
// handed up the same way.
namespace QuorDatagramIOCP {

// The dotted text of the last sender a receive record saw: datagrams come in
// runs from one source (a trunk, a phone's burst, a stream of RTP), and its
// text is then copied rather than formatted again.
struct SourceText {
    std::uint32_t address = 0;
    bool valid = false;
    char text[16] = "";
};

// Points the read at the whole buffer, keeping the NUL's byte out of it.
template <class Record>
void PointAtDatagramBuffer(QuorAsyncIOCP::CAsyncDataIOCP* data, Record* record)
{
    data->buffer = record->buffer;
    data->length = Record::kBufferSize;
    // Delivery reads the datagram where the port left it and writes only the
    // NUL after it, for which a lent datagram has room as the buffer has.
    data->lendable = true;
}

// Terminates the datagram the read left in record's buffer and hands it to
// deliver(data, len, sourceIP, sourceIPv4, sourcePort) with its sender's
// dotted address, numeric IPv4 (network order) and port.
template <class Record, class Deliver>
void DeliverDatagram(const QuorAsyncIOCP::CAsyncDataIOCP* data, unsigned bytes, Record* record, Deliver&& deliver)
{
    std::uint32_t address = 0;
    int port = -1;
    quor::platform::DecodeSockAddrIPv4(data->address, data->addressLength, address, port);
    // Room for the longest dotted address; it always fits.
    SourceText& source = record->source;
    if (!source.valid || source.address != address) {
        source.valid = QuorFormatIPv4(address, source.text, sizeof source.text);
        source.address = address;
    }
    if (bytes > static_cast<unsigned>(Record::kBufferSize))
        bytes = Record::kBufferSize;
    unsigned char* datagram = data->received ? data->received : record->buffer;
    datagram[bytes] = 0;
    deliver(reinterpret_cast<const char*>(datagram), static_cast<int>(bytes), source.text,
            static_cast<int>(address), port);
}

}  // namespace QuorDatagramIOCP
