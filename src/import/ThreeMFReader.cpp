// The 3MF reader (MeshLoader::load3MF): finds the model part in the ZIP package and streams it
// through expat without writing anything to disk.
//
// The package is opened in memory with libzip. The model entry is "3D/3dmodel.model", or else the
// first entry, in archive order, whose name ends in ".model" in any letter case. It is inflated in
// fixed-size slices that go straight into the XML parser, so memory stays bounded whatever the
// archive claims; inflating stops with an error past Tuning::maxInflatedBytes. With more than one
// thread, one thread inflates while the calling thread parses.

#include "import/MeshLoader.h"
#include "import/MeshLoaderError.h"
#include "import/Parallel.h"
#include "import/ThreeMFDelegate.h"
#include "model/MappedFile.h"

#include <expat.h>
#include <zip.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace vellomar::MeshLoader {

namespace {

const char* const kCannotUnpack = "could not unpack the 3MF archive";
const char* const kNoModel = "the 3MF archive has no 3D model";
const char* const kInvalidXML = "invalid 3MF model XML";

constexpr std::size_t kSliceBytes = std::size_t(1) << 20;
constexpr std::size_t kSlices = 4;

struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};
struct ParserFreer {
    void operator()(XML_ParserStruct* parser) const noexcept { XML_ParserFree(parser); }
};

bool endsWithModel(const char* name) noexcept
{
    static constexpr char kSuffix[] = ".model";
    const std::size_t length = std::strlen(name);
    const std::size_t suffix = sizeof kSuffix - 1;
    if (length < suffix)
        return false;
    for (std::size_t i = 0; i < suffix; ++i) {
        char c = name[length - suffix + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kSuffix[i])
            return false;
    }
    return true;
}

std::optional<zip_uint64_t> findModelEntry(zip_t* archive)
{
    zip_int64_t exact = zip_name_locate(archive, "3D/3dmodel.model", 0);
    if (exact >= 0)
        return static_cast<zip_uint64_t>(exact);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (name && endsWithModel(name))
            return static_cast<zip_uint64_t>(i);
    }
    return std::nullopt;
}

// Inflates one entry slice by slice, failing past a cap on the total.
class EntryReader {
public:
    EntryReader(zip_file_t* entry, std::uint64_t cap) : entry_(entry), cap_(cap) {}
    // Bytes read into buffer (0 at the end of the entry), or −1 when the entry is damaged or too large.
    std::int64_t read(char* buffer, std::size_t size) noexcept
    {
        zip_int64_t n = zip_fread(entry_, buffer, size);
        if (n < 0)
            return -1;
        total_ += static_cast<std::uint64_t>(n);
        if (total_ > cap_)
            return -1;
        return n;
    }

private:
    zip_file_t* entry_;
    std::uint64_t cap_;
    std::uint64_t total_ = 0;
};

// The XML side: expat with the delegate behind its start-element handler.
class ModelParser {
public:
    explicit ModelParser(std::uint64_t maxVertices) : delegate_(maxVertices), parser_(XML_ParserCreate(nullptr))
    {
        if (!parser_)
            return;
        XML_SetUserData(parser_.get(), this);
        XML_SetStartElementHandler(parser_.get(), &ModelParser::onStart);
    }
    bool created() const noexcept { return parser_ != nullptr; }
    bool failed() const noexcept { return failed_; }

    void feed(const char* data, std::size_t size, bool final) noexcept
    {
        if (failed_)
            return;
        if (XML_Parse(parser_.get(), data, static_cast<int>(size), final) != XML_STATUS_OK)
            failed_ = true;
    }

    // The reason for a failed parse: the parser's own message where it has one.
    std::string failureReason() const
    {
        if (delegate_.tooManyVertices)
            return kInvalidXML;
        XML_Error code = XML_GetErrorCode(parser_.get());
        const XML_LChar* message = code == XML_ERROR_NONE ? nullptr : XML_ErrorString(code);
        return message && *message ? std::string(message) : std::string(kInvalidXML);
    }

    detail::ThreeMFDelegate& delegate() noexcept { return delegate_; }

private:
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* parser = static_cast<ModelParser*>(self);
        if (!parser->delegate_.startElement(name, attributes))
            XML_StopParser(parser->parser_.get(), XML_FALSE);
    }

    detail::ThreeMFDelegate delegate_;
    std::unique_ptr<XML_ParserStruct, ParserFreer> parser_;
    bool failed_ = false;
};

// Inflates and parses on the calling thread. Returns false when inflating failed. After a parse
// failure the rest of the entry is still inflated, so that a damaged archive is reported as such.
bool streamSequentially(EntryReader& reader, ModelParser& parser)
{
    std::unique_ptr<char[]> buffer(new char[kSliceBytes]);
    for (;;) {
        std::int64_t n = reader.read(buffer.get(), kSliceBytes);
        if (n < 0)
            return false;
        parser.feed(buffer.get(), static_cast<std::size_t>(n), n == 0);
        if (n == 0)
            return true;
    }
}

// The same with inflating on a second thread, a few slices ahead of the parser. Returns nothing,
// having read nothing, when no thread can be started.
std::optional<bool> streamInParallel(EntryReader& reader, ModelParser& parser)
{
    std::unique_ptr<char[]> storage(new char[kSlices * kSliceBytes]);
    std::size_t lengths[kSlices] = {};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t produced = 0, consumed = 0;
    bool finished = false, inflateFailed = false;

    std::thread inflater;
    try {
        inflater = std::thread([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return produced - consumed < kSlices; });
            }
            const std::size_t slot = produced % kSlices;
            std::int64_t n = reader.read(storage.get() + slot * kSliceBytes, kSliceBytes);
            std::lock_guard lock(mutex);
            if (n <= 0) {
                inflateFailed = n < 0;
                finished = true;
            } else {
                lengths[slot] = static_cast<std::size_t>(n);
                ++produced;
            }
            changed.notify_all();
            if (n <= 0)
                return;
        }
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }

    for (;;) {
        std::size_t slot;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return produced > consumed || finished; });
            if (produced == consumed)
                break;
            slot = consumed % kSlices;
        }
        parser.feed(storage.get() + slot * kSliceBytes, lengths[slot], false);
        std::lock_guard lock(mutex);
        ++consumed;
        changed.notify_all();
    }
    inflater.join();
    if (inflateFailed)
        return false;
    parser.feed(nullptr, 0, true);
    return true;
}

} // namespace

MeshData parse3MF(std::string_view archiveBytes, const Tuning& tuning)
{
    // An empty file is no archive (libzip would open it as one with no entries).
    if (archiveBytes.empty())
        throw MeshLoaderError::malformed(kCannotUnpack);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw MeshLoaderError::malformed(kCannotUnpack);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source); // still ours when opening failed
        throw MeshLoaderError::malformed(kCannotUnpack);
    }

    std::optional<zip_uint64_t> model = findModelEntry(archive.get());
    if (!model)
        throw MeshLoaderError::malformed(kNoModel);
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), *model, 0));
    if (!entry)
        throw MeshLoaderError::malformed(kCannotUnpack);

    ModelParser parser(tuning.maxVertices);
    if (!parser.created())
        throw MeshLoaderError::malformed(kInvalidXML);
    EntryReader reader(entry.get(), tuning.maxInflatedBytes);
    std::optional<bool> inflated;
    if (detail::threadCount(tuning.threads) > 1)
        inflated = streamInParallel(reader, parser);
    if (!inflated)
        inflated = streamSequentially(reader, parser);
    if (!*inflated)
        throw MeshLoaderError::malformed(kCannotUnpack);
    if (parser.failed())
        throw MeshLoaderError::malformed(parser.failureReason());

    detail::ThreeMFDelegate& result = parser.delegate();
    return finish(std::move(result.positions), std::move(result.indices));
}

MeshData load3MF(const std::filesystem::path& url)
{
    MappedFile file(url);
    return parse3MF(file.view());
}

} // namespace vellomar::MeshLoader
