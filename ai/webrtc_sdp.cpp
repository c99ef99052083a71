#include "ai/webrtc_sdp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/CQuorThreadArena.h"

// The SIP codec takes its blocks from the calling thread's arena when its
// handle names no buffer. A model's memory is an arena of its own that is
// bound to the thread only for the duration of one operation, so the codec's
// grammar and writers serve the model unchanged.
struct webrtc_sdp_memory {
    CQuorThreadArena arena;
};

namespace {

// A typical offer or answer fits in one block of this size; the arena's
// first reset keeps the block and hands it out from the start again.
constexpr int kFirstBlock = 8192;
// The writer's text starts this large and grows as needed.
constexpr int kWriteBuffer = 4096;

class MemoryBinding {
public:
    explicit MemoryBinding(CQuorThreadArena* arena) : m_previous(CQuorThreadArena::Current())
    {
        CQuorThreadArena::SetCurrent(arena);
    }
    ~MemoryBinding() { CQuorThreadArena::SetCurrent(m_previous); }
    MemoryBinding(const MemoryBinding&) = delete;
    MemoryBinding& operator=(const MemoryBinding&) = delete;

private:
    CQuorThreadArena* m_previous;
};

// A zeroed handle: the codec then allocates from the bound arena.
sip_arena ThreadHandle()
{
    sip_arena a{};
    return a;
}

bool IsFresh(const sdp_message* m)
{
    return !m->version && !m->origin_user && !m->session_name && !m->connection && !m->key && !m->zone &&
           !m->info && !m->uri && m->emails->count == 0 && m->phones->count == 0 && m->bandwidths->count == 0 &&
           m->times->count == 0 && m->attributes->count == 0 && m->media->count == 0;
}

// --- the order of the lines

using LineParser = int (*)(sdp_message*, const char*, const char**, sip_arena*);

class Reader {
public:
    Reader(sdp_message* sdp, const char* text, sip_arena* arena) : m_sdp(sdp), m_p(text), m_arena(arena) {}

    // The type of the line at the current position: its first character when
    // "=" follows it, else 0 (an empty line, the end, or no line of SDP).
    // Looking only at these two characters keeps the grammar from reaching
    // past a line that has no "=" into the next one.
    char Type() const
    {
        if (m_failed || m_p[0] == '\0' || m_p[0] == '\r' || m_p[0] == '\n' || m_p[1] != '=')
            return 0;
        return m_p[0];
    }

    // Reads the line when it is of type; false when it is not or it failed.
    bool Take(char type, LineParser parser)
    {
        if (Type() != type)
            return false;
        const char* next = m_p;
        if (parser(m_sdp, m_p, &next, m_arena) != 1) {
            m_failed = true;
            return false;
        }
        m_p = next;
        return true;
    }

    void Many(char type, LineParser parser)
    {
        while (Take(type, parser)) {
        }
    }

    bool Failed() const { return m_failed; }

private:
    sdp_message* m_sdp;
    const char* m_p;
    sip_arena* m_arena;
    bool m_failed = false;
};

int ParseText(sdp_message* sdp, const char* text, sip_arena* arena)
{
    Reader r(sdp, text, arena);
    if (!r.Take('v', sdp_parse_line_v) || !r.Take('o', sdp_parse_line_o))
        return -1;
    r.Take('s', sdp_parse_line_s);
    r.Take('i', sdp_parse_line_i);
    r.Take('u', sdp_parse_line_u);
    r.Many('e', sdp_parse_line_e);
    r.Many('p', sdp_parse_line_p);
    r.Take('c', sdp_parse_line_c);
    r.Many('b', sdp_parse_line_b);
    if (!r.Take('t', sdp_parse_line_t))
        return -1;
    do {
        r.Many('r', sdp_parse_line_r);
    } while (r.Take('t', sdp_parse_line_t));
    r.Take('z', sdp_parse_line_z);
    r.Take('k', sdp_parse_line_k);
    r.Many('a', sdp_parse_line_a);
    while (r.Take('m', sdp_parse_line_m)) {
        r.Take('i', sdp_parse_line_i);
        r.Many('c', sdp_parse_line_c);
        r.Many('b', sdp_parse_line_b);
        r.Take('k', sdp_parse_line_k);
        r.Many('a', sdp_parse_line_a);
    }
    return r.Failed() ? -1 : 0;
}

sip_list* AttributeList(webrtc_sdp* model, int media_index)
{
    if (media_index == -1)
        return model->message->attributes;
    sdp_media* media = webrtc_sdp_get_media(model, media_index);
    return media ? media->attributes : nullptr;
}

bool CopyInto(char** slot, const char* text, sip_arena* arena)
{
    if (!text) {
        *slot = nullptr;
        return true;
    }
    char* copy = sip_strdup(text, arena);
    if (!copy)
        return false;
    *slot = copy;
    return true;
}

} // namespace

int webrtc_sdp_init(webrtc_sdp** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    auto* model = new (std::nothrow) webrtc_sdp{};
    auto* memory = new (std::nothrow) webrtc_sdp_memory;
    if (!model || !memory) {
        delete model;
        delete memory;
        return -1;
    }
    model->memory = memory;
    try {
        memory->arena.Alloc(kFirstBlock);
        memory->arena.Reset();
    } catch (const std::bad_alloc&) {
        webrtc_sdp_free(model);
        return -1;
    }
    MemoryBinding bind(&memory->arena);
    sip_arena arena = ThreadHandle();
    if (sdp_message_init(&model->message, &arena) != 0) {
        webrtc_sdp_free(model);
        return -1;
    }
    *out = model;
    return 0;
}

void webrtc_sdp_free(webrtc_sdp* model)
{
    if (!model)
        return;
    delete model->memory;
    delete model;
}

int webrtc_sdp_parse(webrtc_sdp* model, const char* text)
{
    if (!model || !model->message || !text || !IsFresh(model->message))
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    // The grammar wants every line ended; a text whose last line stops at the
    // end gets its line end added in a copy.
    const std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] != '\n' && text[length - 1] != '\r') {
        if (length > static_cast<std::size_t>(0x7fffff00))
            return -1;
        char* copy = static_cast<char*>(sip_arena_alloc(static_cast<int>(length) + 2, &arena));
        if (!copy)
            return -1;
        std::memcpy(copy, text, length);
        copy[length] = '\r';
        copy[length + 1] = '\n';
        text = copy;
    }
    return ParseText(model->message, text, &arena);
}

int webrtc_sdp_write(const webrtc_sdp* model, char** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!model || !model->message)
        return -1;
    // The codec's writer builds the text in scratch memory that goes when
    // this call ends, so writing a model again and again does not grow it.
    CQuorThreadArena scratch;
    MemoryBinding bind(&scratch);
    sip_arena arena = ThreadHandle();
    char* text = nullptr;
    if (sdp_message_to_str(model->message, &text, &arena) != 0 || !text)
        return -1;
    const std::size_t length = std::strlen(text);
    std::size_t capacity = kWriteBuffer;
    if (length + 1 > capacity)
        capacity = length + 10;
    char* result = static_cast<char*>(std::malloc(capacity));
    if (!result)
        return -1;
    std::memcpy(result, text, length + 1);
    *out = result;
    return 0;
}

void webrtc_sdp_text_free(char* text)
{
    std::free(text);
}

int webrtc_sdp_set_text(webrtc_sdp* model, char** slot, const char* text)
{
    if (!model || !slot)
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    return CopyInto(slot, text, &arena) ? 0 : -1;
}

int webrtc_sdp_add_time(webrtc_sdp* model, const char* start, const char* stop)
{
    if (!model || !start || !stop)
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    sdp_time* time = nullptr;
    if (sdp_time_init(&time, &arena) != 0 || !CopyInto(&time->start, start, &arena) ||
        !CopyInto(&time->stop, stop, &arena) || sip_list_append(model->message->times, time, &arena) < 0)
        return -1;
    return 0;
}

int webrtc_sdp_add_attribute(webrtc_sdp* model, int media_index, const char* name, const char* value)
{
    if (!model || !name)
        return -1;
    sip_list* list = AttributeList(model, media_index);
    if (!list)
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    sdp_attribute* attribute = nullptr;
    if (sdp_attribute_init(&attribute, &arena) != 0 || !CopyInto(&attribute->field, name, &arena) ||
        !CopyInto(&attribute->value, value, &arena) || sip_list_append(list, attribute, &arena) < 0)
        return -1;
    return 0;
}

int webrtc_sdp_add_connection(webrtc_sdp* model, int media_index, const char* net_type, const char* addr_type,
                              const char* address)
{
    if (!model || !net_type || !addr_type || !address)
        return -1;
    sdp_media* media = nullptr;
    if (media_index != -1 && !(media = webrtc_sdp_get_media(model, media_index)))
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    sdp_connection* c = nullptr;
    if (sdp_connection_init(&c, &arena) != 0 || !CopyInto(&c->net_type, net_type, &arena) ||
        !CopyInto(&c->addr_type, addr_type, &arena) || !CopyInto(&c->address, address, &arena))
        return -1;
    if (!media) {
        model->message->connection = c;
        return 0;
    }
    return sip_list_append(media->connections, c, &arena) < 0 ? -1 : 0;
}

int webrtc_sdp_new_media(webrtc_sdp* model, const char* media_type, const char* port, const char* proto,
                         sdp_media** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!model)
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    sdp_media* media = nullptr;
    if (sdp_media_init(&media, &arena) != 0 || !CopyInto(&media->media_type, media_type, &arena) ||
        !CopyInto(&media->port, port, &arena) || !CopyInto(&media->proto, proto, &arena))
        return -1;
    *out = media;
    return 0;
}

int webrtc_sdp_add_format(webrtc_sdp* model, sdp_media* media, const char* format)
{
    if (!model || !media || !format)
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    char* copy = sip_strdup(format, &arena);
    if (!copy || sip_list_append(media->formats, copy, &arena) < 0)
        return -1;
    return 0;
}

int webrtc_sdp_add_media(webrtc_sdp* model, sdp_media* media)
{
    if (!model || !media)
        return -1;
    MemoryBinding bind(&model->memory->arena);
    sip_arena arena = ThreadHandle();
    return sip_list_append(model->message->media, media, &arena);
}

sdp_media* webrtc_sdp_get_media(const webrtc_sdp* model, int index)
{
    if (!model || !model->message || index < 0)
        return nullptr;
    return static_cast<sdp_media*>(sip_list_get(model->message->media, index));
}
