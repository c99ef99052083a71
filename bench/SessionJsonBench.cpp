// A session update of a 100 KB prompt and 20 tools, as the peer writes it
// (document through the JSON helpers, then the compact writer), against
// RapidJSON's writer emitting the same text straight from the same inputs.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ai/CQuorFuncTools.h"
#include "ai/CSessionConfigJson.h"
#include "bench/GoogleBenchSupport.h"

namespace {

using QuorServerOpenAI::CQuorFuncTools;
using QuorServerOpenAI::CQuorFuncToolsNode;

// Times two ways of producing one JSON message. Inputs fills the tool registry once and walks it
// back into plain Tool and Param structs. Ours hands the registry and prompt to the session
// builder, while Direct writes the text token by token from the walked copy. main first checks
// that both texts agree, then runs the two registered benchmarks and prints their ratio. Both
// sides share the inputs behind In(), so a changed key, value or order on one side has to be
// matched on the other.
struct Param {
    std::string name;
    std::u16string description;
    std::vector<std::u16string> enums;
};
struct Tool {
    std::string name;
    std::u16string description;
    std::vector<Param> params;
};

// Repeats a 60-unit line until the text reaches 102400 UTF-16 units: 1707 lines, so 102420 units.
// The quotes and the newline in each line make both writers escape throughout the prompt.
std::u16string Prompt()
{
    std::u16string p;
    const std::u16string line = u"You are a \"helpful\" agent of the Caf\u00e9 line; answer briefly.\n";
    while (p.size() < 100 * 1024)
        p += line;
    return p;
}

// The inputs, and the registry made of them.
struct Inputs {
    std::u16string prompt = Prompt();
    CQuorFuncTools tools;
    std::vector<Tool> walked;   // in the registry's walk order

    // Fills the registry, then reads it back, so that Direct follows the order the registry walks
    // in, whatever the order of the additions.
    Inputs()
    {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "tool_" + std::to_string(i);
            tools.AddTool(name.c_str(), u"Looks something up for the caller.",
                          new CQuorFuncToolsNode(CQuorFuncToolsNode::kFunction));
            tools.AddParam(name.c_str(), "city", "string", u"The city");
            tools.AddParam(name.c_str(), "unit", "string", u"The unit");
            tools.AddEnumValue(name.c_str(), "unit", u"celsius");
            tools.AddEnumValue(name.c_str(), "unit", u"fahrenheit");
        }
        // Relies on nested callbacks: a tool comes before its parameters and a parameter before
        // its enum values, because back() on an empty vector is undefined. Names and texts are
        // copied into the structs.
        class Walker : public QuorOpenHtml::IQuorTrvsFuncToolOpenAI {
        public:
            std::vector<Tool>* out;
            void OnTool(bool, const char* name, const char16_t* d) override { out->push_back({name, d, {}}); }
            // The parameter's type is dropped here; Direct writes "string" for it, which holds
            // while the parameters above are all added with that type.
            void OnParam(bool, const char* name, const char*, const char16_t* d) override
            {
                out->back().params.push_back({name, d, {}});
            }
            void OnEnumValue(bool, const char16_t* v) override { out->back().params.back().enums.push_back(v); }
        } walker;
        walker.out = &walked;
        tools.WalkAll(walker);
    }
};

// Built on the first call. main gets here through Direct before the benchmarks run, so the setup
// stays out of the timings.
const Inputs& In()
{
    static const Inputs inputs;
    return inputs;
}

// The speed and the event id are repeated as literals in Direct; change them in both places.
bool Ours(CQuorStringW& out)
{
    QuorOpenHtml::CSessionSettingsOpenAI s;
    s.prompt = In().prompt.c_str();
    s.speed = 1.1;
    s.tools = &In().tools;
    return QuorOpenHtml::CUpdateSession().Build(s, out, "1a-2b-3c-4d");
}

using Encoding = rapidjson::UTF16<char16_t>;
using Buffer = rapidjson::GenericStringBuffer<Encoding>;
using Writer = rapidjson::Writer<Buffer, Encoding, Encoding>;

// Widens char by char without decoding UTF-8, so it is right for ASCII only, such as "tool_0" or
// "city".
std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

void Key(Writer& w, const char16_t* k)
{
    w.Key(k, static_cast<rapidjson::SizeType>(std::char_traits<char16_t>::length(k)));
}
// Passes the length explicitly. A literal argument first becomes a temporary string, which is part
// of the reference's cost.
void Str(Writer& w, const std::u16string& v)
{
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
}
// Writes a key with its value, so it must be called inside an open object; Direct uses it for both
// input and output.
void Format(Writer& w)
{
    Key(w, u"format");
    w.StartObject();
    Key(w, u"type");
    Str(w, u"audio/pcm");
    Key(w, u"rate");
    w.Int(24000);
    w.EndObject();
}

// The same text, written straight; the tools come from the same walk.
void Direct(Buffer& b)
{
    Writer w(b);
    w.StartObject();
    Key(w, u"type");
    Str(w, u"session.update");
    Key(w, u"event_id");
    Str(w, u"1a-2b-3c-4d");
    Key(w, u"session");
    w.StartObject();
    Key(w, u"type");
    Str(w, u"realtime");
    Key(w, u"model");
    Str(w, u"gpt-realtime");
    Key(w, u"instructions");
    Str(w, In().prompt);
    Key(w, u"tools");
    w.StartArray();
    for (const Tool& t : In().walked) {
        w.StartObject();
        Key(w, u"type");
        Str(w, u"function");
        Key(w, u"name");
        Str(w, Wide(t.name));
        Key(w, u"description");
        Str(w, t.description);
        Key(w, u"parameters");
        w.StartObject();
        Key(w, u"type");
        Str(w, u"object");
        Key(w, u"properties");
        w.StartObject();
        for (const Param& p : t.params) {
            // The temporary from Wide lives until the end of this statement, long enough for the
            // writer to copy the key into its buffer.
            Key(w, Wide(p.name).c_str());
            w.StartObject();
            Key(w, u"type");
            Str(w, u"string");
            Key(w, u"description");
            Str(w, p.description);
            // A parameter without values gets no "enum" key at all: "city" has none, "unit" lists
            // celsius and fahrenheit.
            if (!p.enums.empty()) {
                Key(w, u"enum");
                w.StartArray();
                for (const std::u16string& e : p.enums)
                    Str(w, e);
                w.EndArray();
            }
            w.EndObject();
        }
        w.EndObject();
        // Every parameter is listed as required, here ["city","unit"] if the walk keeps the order
        // of addition.
        Key(w, u"required");
        w.StartArray();
        for (const Param& p : t.params)
            Str(w, Wide(p.name));
        w.EndArray();
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    Key(w, u"tool_choice");
    Str(w, u"auto");
    Key(w, u"audio");
    w.StartObject();
    Key(w, u"input");
    w.StartObject();
    Format(w);
    Key(w, u"transcription");
    w.Null();
    Key(w, u"noise_reduction");
    w.Null();
    Key(w, u"turn_detection");
    w.StartObject();
    Key(w, u"type");
    Str(w, u"semantic_vad");
    Key(w, u"create_response");
    w.Bool(true);
    Key(w, u"interrupt_response");
    w.Bool(true);
    w.EndObject();
    w.EndObject();
    Key(w, u"output");
    w.StartObject();
    Format(w);
    Key(w, u"speed");
    w.Double(1.1);
    // The four closings from here end output, audio, session and the message itself.
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
}

void BM_SessionUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        // A new string per iteration, so its allocation is timed too, as the new Buffer is in the
        // reference.
        CQuorStringW out;
        const bool ok = Ours(out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.GetBuffer());
    }
}

void BM_SessionUpdateDirectRef(benchmark::State& state)
{
    for (auto _ : state) {
        Buffer b;
        Direct(b);
        // The same last step as ours: the text into a string of its own.
        CQuorStringW out;
        // GetSize counts bytes, while SetString is given UTF-16 units, hence the division.
        out.SetString(b.GetString(), static_cast<int>(b.GetSize() / sizeof(char16_t)));
        benchmark::DoNotOptimize(out.GetBuffer());
    }
}

BENCHMARK(BM_SessionUpdate);
BENCHMARK(BM_SessionUpdateDirectRef);

}  // namespace

int main(int argc, char** argv)
{
    // Both sides must write the same text, or the ratio means nothing.
    CQuorStringW ours;
    Buffer direct;
    Direct(direct);
    const std::u16string a(ours.GetBuffer(), Ours(ours) ? static_cast<std::size_t>(ours.GetLength()) : 0);
    const std::u16string b(direct.GetString(), direct.GetSize() / sizeof(char16_t));
    // Two empty texts would compare equal, so emptiness is tested separately.
    if (a.empty() || a != b) {
        std::fprintf(stderr, "session_json: the two texts differ (%zu and %zu code units)\n", a.size(), b.size());
        return 1;
    }
    const auto ns = quorbench::RunCollected(argc, argv);
    // The two names must stay those of the functions registered with BENCHMARK.
    const double ratio = quorbench::PrintRatio(ns, "BM_SessionUpdate", "BM_SessionUpdateDirectRef",
                                               "session_json session_update", "ns_per_msg");
    std::printf("session_json summary ratio=%.2f text_units=%zu tools=20 prompt_bytes=%zu\n", ratio, a.size(),
                In().prompt.size());
    return 0;
}
