/*
 * Runs the file and memory recorders over every row of kTypes and checks the WAV bytes they store,
 * first on the bare writers and then through the tasks that hand audio to pool workers. The tests
 * build two legs with Leg, write them, and read the file back or take an image; ExpectHeader then
 * checks the 46 header bytes against the type row and the stored length, and Data cuts out the
 * audio for comparison with ExpectedPcm. An image has to be taken before Close, while a task's
 * recording is read once the task has closed, because its writes are posted and not waited for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/CRecordFileThread.h"
#include "media/CRecordMemThread.h"
#include "media/CWaveFileWriteALL.h"
#include "media/CWaveMemWriteALL.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorThreadPoolUILib.h"
#include "tests/media/RecordTestSupport.h"

namespace {

using namespace recordtest;

// The header fields every recording of the type carries, and the two size
// fields for the audio bytes given.
void ExpectHeader(const Bytes& file, const TypeInfo& t, std::uint32_t dataBytes)
{
    // The reads below go up to offset 45, so a shorter file stops here. The assertion leaves this
    // helper only; the calling test carries on after it.
    ASSERT_GE(file.size(), 46u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 46 + dataBytes - 8 = dataBytes + 38. A
    // recording with 6400 audio bytes therefore says 6438.
    EXPECT_EQ(Le32(file, 4), dataBytes + 38);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    // The format block is 18 bytes, not 16, because it ends with the extra-size field at offset
    // 36. That field is what moves the data tag to 38 and the audio to 46.
    EXPECT_EQ(Le32(file, 16), 18u);
    EXPECT_EQ(Le16(file, 20), t.formatTag);
    EXPECT_EQ(Le16(file, 22), t.channels);
    EXPECT_EQ(Le32(file, 24), 8000u);
    EXPECT_EQ(Le32(file, 28), t.avgBytesPerSec);
    EXPECT_EQ(Le16(file, 32), t.blockAlign);
    EXPECT_EQ(Le16(file, 34), t.bitsPerSample);
    EXPECT_EQ(Le16(file, 36), 0);
    EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 42), "data");
    EXPECT_EQ(Le32(file, 42), dataBytes);
    // The exact size also catches stray bytes after the audio, which the two size fields alone
    // would not show.
    EXPECT_EQ(file.size(), 46u + dataBytes);
}

Bytes Data(const Bytes& file)
{
    // The input must hold at least the 46 header bytes, or the start iterator lies past the end. A
    // recording without audio gives an empty result.
    return Bytes(file.begin() + 46, file.end());
}

// The fixture has no state of its own: each case makes its own writer and folder, so the rows of
// kTypes do not affect one another.
class TypeTable : public ::testing::TestWithParam<TypeInfo> {};

// Chunk lengths of hand-offs: whole chunks, one 10 ms block, and a chunk that
// is not a whole number of 20 ms packets.
constexpr int kChunks[] = {3200, 160, 480, 1600};

TEST_P(TypeTable, FileHeaderIsRightAfterEveryWrite)
{
    const TypeInfo& t = GetParam();
    TempDir dir;
    const std::string path = dir.File("rec.wav");
    auto writer = CWaveFileWriteALL::Create(t.type);
    // The type asked for and the type stored are separate columns, since a writer may fall back to
    // another type, as type 42 does to 0 further down.
    EXPECT_EQ(writer->GetType(), t.storedType);
    ASSERT_TRUE(writer->Open(path.c_str()));
    Bytes file = ReadFile(path);
    // Open alone must already leave a complete header in the file, with a data length of 0 and a
    // RIFF size of 38.
    ExpectHeader(file, t, 0);

    Bytes expectedPcm;
    std::uint32_t stored = 0;
    int phase = 0;
    for (int n : kChunks) {
        const Bytes rx = Leg(n, 37, 20000, phase);
        const Bytes tx = Leg(n, 23, 18000, phase);
        // The phase counts samples while n counts bytes of 16-bit audio, so 3200 bytes move it on
        // by 1600 and the next chunk takes up the legs where this one stopped.
        phase += n / 2;
        writer->WriteLegs(rx.data(), tx.data(), n);
        // What a chunk adds depends on the type: 3200 bytes a leg become 3200 in mono PCM, 6400 in
        // stereo PCM and 1600 in type 4.
        stored += static_cast<std::uint32_t>(StoredBytes(t, static_cast<std::size_t>(n)));
        const Bytes pcm = ExpectedPcm(t.channels == 2, rx, tx);
        expectedPcm.insert(expectedPcm.end(), pcm.begin(), pcm.end());
        // The file is read while the writer still has it open, so both the audio and the corrected
        // size fields must have reached it by the time WriteLegs returns.
        file = ReadFile(path);
        SCOPED_TRACE(n);
        ExpectHeader(file, t, stored);
        EXPECT_EQ(writer->GetDataLength(), stored);
    }
    // ExpectedPcm gives linear samples, so a byte comparison fits the 16-bit types alone. For the
    // other types this test checks the header and the lengths.
    if (t.bitsPerSample == 16) {
        EXPECT_EQ(Data(file), expectedPcm);
    }
    writer->Close();
    EXPECT_FALSE(writer->IsOpen());
    // The variable still holds the bytes read after the last chunk. Close may not add, pad or
    // rewrite anything.
    EXPECT_EQ(ReadFile(path), file);
}

TEST_P(TypeTable, MemoryImageIsRightAfterEveryWrite)
{
    const TypeInfo& t = GetParam();
    auto writer = CWaveMemWriteALL::Create(t.type);
    CQuorDataBlock image;
    // A writer that has not been opened has no image to give, not even a bare header.
    EXPECT_FALSE(writer->TakeImage(image));
    ASSERT_TRUE(writer->Open());
    ASSERT_TRUE(writer->TakeImage(image));
    EXPECT_EQ(image.GetTag(), t.storedType);
    ExpectHeader(Bytes(image.GetData(), image.GetData() + image.GetLength()), t, 0);

    Bytes expectedPcm;
    std::uint32_t stored = 0;
    int phase = 0;
    for (int n : kChunks) {
        const Bytes rx = Leg(n, 41, 25000, phase);
        const Bytes tx = Leg(n, 29, 15000, phase);
        phase += n / 2;
        writer->WriteLegs(rx.data(), tx.data(), n);
        stored += static_cast<std::uint32_t>(StoredBytes(t, static_cast<std::size_t>(n)));
        const Bytes pcm = ExpectedPcm(t.channels == 2, rx, tx);
        expectedPcm.insert(expectedPcm.end(), pcm.begin(), pcm.end());
        // The same block is filled again after each chunk. ExpectHeader compares the full length,
        // so an image has to replace the previous contents, not be appended to them.
        ASSERT_TRUE(writer->TakeImage(image));
        SCOPED_TRACE(n);
        ExpectHeader(Bytes(image.GetData(), image.GetData() + image.GetLength()), t, stored);
    }
    const Bytes img(image.GetData(), image.GetData() + image.GetLength());
    if (t.bitsPerSample == 16) {
        EXPECT_EQ(Data(img), expectedPcm);
    }
    writer->Close();
    // Close gives up the image, so whoever wants the recording must take it first.
    EXPECT_FALSE(writer->TakeImage(image));
}

// The file and memory writers of one type store the same bytes.
TEST_P(TypeTable, FileAndMemoryHoldTheSameBytes)
{
    const TypeInfo& t = GetParam();
    TempDir dir;
    const std::string path = dir.File("same.wav");
    auto file = CWaveFileWriteALL::Create(t.type);
    auto mem = CWaveMemWriteALL::Create(t.type);
    ASSERT_TRUE(file->Open(path.c_str()));
    ASSERT_TRUE(mem->Open());
    const Bytes rx = Leg(3200, 53, 30000);
    const Bytes tx = Leg(3200, 31, 30000);
    file->WriteLegs(rx.data(), tx.data(), 3200);
    mem->WriteLegs(rx.data(), tx.data(), 3200);
    CQuorDataBlock image;
    ASSERT_TRUE(mem->TakeImage(image));
    EXPECT_EQ(ReadFile(path), Bytes(image.GetData(), image.GetData() + image.GetLength()));
}

// One block alone goes out as it is in mono and on both channels in stereo.
TEST_P(TypeTable, WriteOneCopiesTheBlockToEveryChannel)
{
    const TypeInfo& t = GetParam();
    auto writer = CWaveMemWriteALL::Create(t.type);
    ASSERT_TRUE(writer->Open());
    const Bytes block = Leg(320, 19, 12000);
    writer->WriteOne(block.data(), 320);
    CQuorDataBlock image;
    ASSERT_TRUE(writer->TakeImage(image));
    const Bytes img(image.GetData(), image.GetData() + image.GetLength());
    ExpectHeader(img, t, static_cast<std::uint32_t>(StoredBytes(t, 320)));
    if (t.bitsPerSample == 16) {
        // In stereo the block must come out as if it had been both legs, sample by sample on left
        // and right. In mono it must not be mixed with anything, so the bytes are the block
        // itself.
        EXPECT_EQ(Data(img), t.channels == 2 ? ExpectedPcm(true, block, block) : block);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, TypeTable, ::testing::ValuesIn(kTypes),
                         [](const auto& i) { return std::string(i.param.name); });

// Finds a row by its type number and not by its position in the table. A number that is not listed
// gives the first row, so the returned reference is valid either way.
const TypeInfo& Info(int type)
{
    for (const TypeInfo& t : kTypes)
        if (t.type == type)
            return t;
    return kTypes[0];
}

TEST(RecordFileTask, StereoPcmAfterOneHandOff)
{
    TempDir dir;
    const std::string path = dir.File("stereo.wav");
    CRecordFileThread task;
    ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 1));
    const Bytes rx = Leg(3200, 40, 9000);
    const Bytes tx = Leg(3200, 60, 7000);
    ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), 3200));
    // WriteLegs only hands the audio over. Close has to come before the file is read, because it
    // brings the posted write to the disk.
    task.Close();
    EXPECT_FALSE(task.IsAttached());
    const Bytes file = ReadFile(path);
    // Two legs of 3200 bytes are interleaved into 6400, which gives the 6438 and 6400 expected in
    // the size fields.
    ASSERT_EQ(file.size(), 46u + 6400u);
    EXPECT_EQ(Le32(file, 4), 6438u);
    EXPECT_EQ(Le32(file, 42), 6400u);
    EXPECT_EQ(Data(file), ExpectedPcm(true, rx, tx));
}

TEST(RecordFileTask, OpeningTheSameNameAgainContinuesTheRecording)
{
    TempDir dir;
    const std::string path = dir.File("again.wav");
    const Bytes rx1 = Leg(1600, 33, 5000), tx1 = Leg(1600, 44, 6000);
    const Bytes rx2 = Leg(960, 55, 7000), tx2 = Leg(960, 66, 8000);
    {
        CRecordFileThread task;
        ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 0));
        ASSERT_TRUE(task.WriteLegs(rx1.data(), tx1.data(), 1600));
    }   // deleting the task closes it
    CRecordFileThread task;
    // The second open must accept the existing header, keep the 1600 bytes behind it and write on
    // from the end. A truncating open would lose the first part.
    ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 0));
    ASSERT_TRUE(task.WriteLegs(rx2.data(), tx2.data(), 960));
    task.Close();
    const Bytes file = ReadFile(path);
    // Mono stores one leg's length, so both parts together are 2560 bytes under a single header
    // with a RIFF size of 2598.
    ExpectHeader(file, Info(0), 1600 + 960);
    Bytes expected = ExpectedPcm(false, rx1, tx1);
    const Bytes second = ExpectedPcm(false, rx2, tx2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Data(file), expected);
}

TEST(RecordFileTask, HeaderOnlyFileIsContinuedFromNoAudio)
{
    TempDir dir;
    const std::string path = dir.File("empty-rec.wav");
    {
        CRecordFileThread task;
        ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 4));
    }
    // Opening and closing without audio leaves just the header. This is the shortest file that can
    // be continued.
    EXPECT_EQ(ReadFile(path).size(), 46u);
    CRecordFileThread task;
    ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 4));
    const Bytes rx = Leg(320, 10, 1000), tx = Leg(320, 12, 1000);
    ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), 320));
    task.Close();
    // Type 4 stores one byte for each mixed 16-bit sample, so 320 bytes a leg become 160.
    ExpectHeader(ReadFile(path), Info(4), 160);
}

// Files that are not a recording of the type are left as they are.
struct RefusedCase {
    const char* name;
    // Serves both as the file's starting content and as the content expected after the refusal.
    Bytes content;
    int type;
};

TEST(RecordFileTask, RefusesFilesThatAreNotARecordingOfTheType)
{
    TempDir dir;
    // A valid header of type 1 without audio, taken from the memory writer. Asking for type 0 on
    // it must fail on the type alone, since nothing else about it is wrong.
    Bytes stereoHeader;
    {
        auto w = CWaveMemWriteALL::Create(1);
        ASSERT_TRUE(w->Open());
        CQuorDataBlock img;
        ASSERT_TRUE(w->TakeImage(img));
        stereoHeader.assign(img.GetData(), img.GetData() + img.GetLength());
    }
    // At 200 bytes the text is longer than a header, so it gets past a mere length test and has to
    // be refused by its contents.
    Bytes text(200, 'x');
    const RefusedCase cases[] = {
        {"shorter_than_a_header", Bytes(10, 'R'), 0},
        {"another_type", stereoHeader, 0},
        {"not_a_wav_file", text, 1},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".wav");
        WriteFile(path, c.content);
        CRecordFileThread task;
        EXPECT_FALSE(task.OpenFileRecording(path.c_str(), c.type));
        EXPECT_FALSE(task.IsAttached());
        const Bytes rx(160, 1);
        EXPECT_FALSE(task.WriteLegs(rx.data(), rx.data(), 160));
        // A refusal must come before anything is written: no truncation, no new header, no changed
        // size field.
        EXPECT_EQ(ReadFile(path), c.content);
    }
}

// Zero length is the exception among files shorter than a header: 10 bytes are refused, 0 bytes
// are treated as a new recording and get their header.
TEST(RecordFileTask, AnEmptyExistingFileStartsAfresh)
{
    TempDir dir;
    const std::string path = dir.File("made-by-host.wav");
    WriteFile(path, {});
    CRecordFileThread task;
    ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 2));
    task.Close();
    ExpectHeader(ReadFile(path), Info(2), 0);
}

TEST(RecordFileTask, FailedOpensLeaveTheTaskDetached)
{
    TempDir dir;
    const std::string missing = dir.File("no-such-folder/rec.wav");
    CRecordFileThread task;
    // Opening creates the file but not the folder it lies in.
    EXPECT_FALSE(task.OpenFileRecording(missing.c_str(), 0));
    EXPECT_FALSE(task.IsAttached());
    EXPECT_FALSE(task.OpenFileRecording("", 0));
    EXPECT_FALSE(task.OpenFileRecording(nullptr, 0));
    EXPECT_FALSE(task.OpenFileRecording(dir.Path().c_str(), 0));   // a folder
    EXPECT_FALSE(task.IsAttached());
}

TEST(RecordFileTask, OneFileHasOneRecorderAtATime)
{
    TempDir dir;
    const std::string path = dir.File("shared.wav");
    CRecordFileThread first;
    CRecordFileThread second;
    ASSERT_TRUE(first.OpenFileRecording(path.c_str(), 0));
    // The first task holds the path for as long as it is attached, and Close releases it. Two
    // recorders on one file would overwrite each other's audio and size fields.
    EXPECT_FALSE(second.OpenFileRecording(path.c_str(), 0));
    first.Close();
    EXPECT_TRUE(second.OpenFileRecording(path.c_str(), 0));
}

// Closing right after a burst of unwaited writes still finds them all in the file.
TEST(RecordFileTask, CloseFlushesEveryPostedWrite)
{
    TempDir dir;
    const std::string path = dir.File("burst.wav");
    CRecordFileThread task;
    ASSERT_TRUE(task.OpenFileRecording(path.c_str(), 1));
    Bytes expected;
    for (int i = 0; i < 300; ++i) {
        // The shape of the legs changes with i, so a write that is lost, doubled or out of order
        // shows up in the comparison and not just in the length.
        const Bytes rx = Leg(160, 7 + i % 13, 3000 + i, i);
        const Bytes tx = Leg(160, 11 + i % 5, 2000 + i, i);
        ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), 160));
        const Bytes pcm = ExpectedPcm(true, rx, tx);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    task.Close();
    const Bytes file = ReadFile(path);
    // Each write stores 160 bytes a leg as 320 stereo bytes, so 300 of them make 96000.
    ExpectHeader(file, Info(1), 300 * 320);
    EXPECT_EQ(Data(file), expected);
}

TEST(RecordMemTask, ImageTakenTwiceHoldsTheSameBytesAndTheTypeTag)
{
    CRecordMemThread task;
    ASSERT_TRUE(task.OpenMemoryRecording(4));
    const Bytes rx = Leg(3200, 21, 20000), tx = Leg(3200, 17, 20000);
    ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), 3200));
    CQuorDataBlock first, second;
    // There is no wait between the write and this call, so TakeImage itself has to include audio
    // that was posted just before. It copies out and does not use up the recording, as the second
    // call shows.
    ASSERT_TRUE(task.TakeImage(first));
    ASSERT_TRUE(task.TakeImage(second));
    EXPECT_EQ(first.GetTag(), 4);
    EXPECT_EQ(second.GetTag(), 4);
    ASSERT_EQ(first.GetLength(), second.GetLength());
    EXPECT_EQ(std::memcmp(first.GetData(), second.GetData(), first.GetLength()), 0);
    ExpectHeader(Bytes(first.GetData(), first.GetData() + first.GetLength()), Info(4), 1600);
    task.Close();
    CQuorDataBlock after;
    EXPECT_FALSE(task.TakeImage(after));
}

TEST(RecordMemTask, UnknownTypeRecordsAsMonoPcm)
{
    CRecordMemThread task;
    ASSERT_TRUE(task.OpenMemoryRecording(42));
    const Bytes rx = Leg(480, 9, 30000), tx = Leg(480, 13, 30000);
    ASSERT_TRUE(task.WriteLegs(rx.data(), tx.data(), 480));
    CQuorDataBlock image;
    ASSERT_TRUE(task.TakeImage(image));
    // The tag reports the type really recorded, 0, and not the 42 that was asked for, so a reader
    // of the image can rely on it.
    EXPECT_EQ(image.GetTag(), 0);
    const Bytes img(image.GetData(), image.GetData() + image.GetLength());
    ExpectHeader(img, Info(0), 480);
    EXPECT_EQ(Data(img), ExpectedPcm(false, rx, tx));
}

TEST(RecordMemTask, NothingIsTakenOrWrittenBeforeOpen)
{
    CRecordMemThread task;
    CQuorDataBlock image;
    EXPECT_FALSE(task.TakeImage(image));
    const Bytes rx(160, 0);
    EXPECT_FALSE(task.WriteLegs(rx.data(), rx.data(), 160));
    EXPECT_FALSE(task.WriteLegs(nullptr, rx.data(), 160));
}

TEST(RecordMemTask, ReopeningStartsANewImage)
{
    CRecordMemThread task;
    ASSERT_TRUE(task.OpenMemoryRecording(1));
    const Bytes rx(320, 5);
    ASSERT_TRUE(task.WriteLegs(rx.data(), rx.data(), 320));
    // Opening again without Close drops the first recording: the new image has the tag of type 2
    // and none of the 320 bytes a leg written before.
    ASSERT_TRUE(task.OpenMemoryRecording(2));
    CQuorDataBlock image;
    ASSERT_TRUE(task.TakeImage(image));
    EXPECT_EQ(image.GetTag(), 2);
    ExpectHeader(Bytes(image.GetData(), image.GetData() + image.GetLength()), Info(2), 0);
}

// Calls on media threads open, feed and close recordings of both rows at
// once; each recording holds exactly its own audio. More tasks than one
// worker takes make the rows grow workers, and closing them all lets the
// workers go again.
TEST(RecordTasks, ManyThreadsRecordAtOnceOnBothPools)
{
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kTasksPerThread = 6;   // 48 a row: more than one worker's 36
    constexpr int kWrites = 40;
    // The count is taken as a baseline, because workers that were alive before this test are not
    // its concern.
    const int workersBefore = CQuorThreadPoolUILib::GetLiveWorkerCount();
    // One string for each thread, made before the threads start, so they can report without a
    // lock. The strings are read after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, th] {
            std::string& fail = failures[static_cast<std::size_t>(th)];
            std::vector<std::unique_ptr<CRecordFileThread>> files;
            std::vector<std::unique_ptr<CRecordMemThread>> mems;
            for (int k = 0; k < kTasksPerThread; ++k) {
                // Six consecutive numbers modulo 6 give each thread every type once, in a
                // different starting order: thread 1 takes 1, 2, 3, 4, 5, 0.
                const int type = (th + k) % 6;
                files.push_back(std::make_unique<CRecordFileThread>());
                mems.push_back(std::make_unique<CRecordMemThread>());
                const std::string path = dir.File("t" + std::to_string(th) + "-" + std::to_string(k) + ".wav");
                if (!files.back()->OpenFileRecording(path.c_str(), type) || !mems.back()->OpenMemoryRecording(type))
                    fail += "open failed; ";
            }
            std::vector<Bytes> expected(kTasksPerThread);
            for (int i = 0; i < kWrites; ++i) {
                for (int k = 0; k < kTasksPerThread; ++k) {
                    // The two shapes together depend on both th and k, so audio that ended up in
                    // another task's recording would not match.
                    const Bytes rx = Leg(320, 5 + th + k, 1000 * (k + 1), i * 160);
                    const Bytes tx = Leg(320, 9 + th, 900 * (th + 1), i * 160);
                    if (!files[static_cast<std::size_t>(k)]->WriteLegs(rx.data(), tx.data(), 320) ||
                        !mems[static_cast<std::size_t>(k)]->WriteLegs(rx.data(), tx.data(), 320))
                        fail += "write failed; ";
                    const int type = (th + k) % 6;
                    if (type < 2) {
                        const Bytes pcm = ExpectedPcm(type == 1, rx, tx);
                        auto& e = expected[static_cast<std::size_t>(k)];
                        e.insert(e.end(), pcm.begin(), pcm.end());
                    }
                }
            }
            for (int k = 0; k < kTasksPerThread; ++k) {
                const int type = (th + k) % 6;
                // For stereo PCM this is 640 * 40 = 25600 bytes, for type 4 it is 160 * 40 = 6400.
                const std::size_t stored = StoredBytes(Info(type), 320) * kWrites;
                CQuorDataBlock image;
                // The image is taken ahead of both closes, since a closed memory task has none to
                // give.
                if (!mems[static_cast<std::size_t>(k)]->TakeImage(image) ||
                    static_cast<std::size_t>(image.GetLength()) != 46 + stored)
                    fail += "image wrong; ";
                mems[static_cast<std::size_t>(k)]->Close();
                files[static_cast<std::size_t>(k)]->Close();
                const Bytes file =
                    ReadFile(dir.File("t" + std::to_string(th) + "-" + std::to_string(k) + ".wav"));
                if (file.size() != 46 + stored || Le32(file, 42) != stored)
                    fail += "file size wrong; ";
                else if (image.GetLength() > 0 &&
                         std::memcmp(file.data(), image.GetData(), file.size()) != 0)
                    fail += "file and image differ; ";
                if (type < 2 && Data(file) != expected[static_cast<std::size_t>(k)])
                    fail += "audio wrong; ";
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int th = 0; th < kThreads; ++th)
        EXPECT_EQ(failures[static_cast<std::size_t>(th)], "") << "thread " << th;
    // By now the tasks are closed and destroyed, so the workers that were added for them must be
    // gone as soon as the threads have been joined, without a grace period.
    EXPECT_EQ(CQuorThreadPoolUILib::GetLiveWorkerCount(), workersBefore);
    EXPECT_EQ(CQuorThreadPoolUILib::GetSlotWorkerCount(CQuorThreadPoolUILib::kRecordFileRow), 0);
    EXPECT_EQ(CQuorThreadPoolUILib::GetSlotWorkerCount(CQuorThreadPoolUILib::kRecordMemRow), 0);
}

} // namespace
