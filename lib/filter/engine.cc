// The public face of the filter: compiling, cloning, evaluating and
// releasing engines, and reading filter files.
#include "filter/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zb {
namespace {

// kNoIdent is the ident used whenever none is given: in NewEngine, FilterSetParam and
// FilterCloneEngine.
const char *const kNoIdent = "none";

// Reports the ENOMEM text rather than `errno`, then ends the program with `status`.
[[noreturn]] void OutOfMemory(const char *call, int status, int line) {
    LogError("%s error in %s line %d: %s", call, "filter/filter", line, std::strerror(ENOMEM));
    std::exit(status);
}

// CompileRegexCopies gives `engine` its own compiled copy of every regular
// expression of its program. Returns false when a copy cannot be made.
bool CompileRegexCopies(filterEngine_t *engine) {
    const FilterProgram &program = *engine->program;
    if (!program.hasRegex) return true;
    // The vector is sized to the element count, so a copy sits at its element's index. Entries
    // that are not regular expressions stay nullptr.
    engine->regex.assign(program.elements.size(), nullptr);
    for (size_t i = 1; i < program.elements.size(); i++) {
        const filterElement_t &e = program.elements[i];
        if (e.comp != CMP_REGEX || e.data == 0) continue;
        const auto *regex = reinterpret_cast<const FilterRegex *>(static_cast<uintptr_t>(e.data));
        engine->regex[i] = regex->CompileCopy();
        // Copies already made stay in `engine->regex`. The engine's destructor releases them when
        // NewEngine deletes the engine.
        if (engine->regex[i] == nullptr) return false;
    }
    return true;
}

// NewEngine: an engine over `program`, or nullptr when memory runs out.
filterEngine_t *NewEngine(std::shared_ptr<FilterProgram> program, uint32_t startNode) {
    // With nothrow a failure returns nullptr. Each caller decides what to do: FinishCompilation
    // exits with 255, FilterCloneEngine with 1.
    auto *engine = new (std::nothrow) filterEngine_t;
    if (engine == nullptr) return nullptr;
    engine->program = std::move(program);
    // These raw pointers into the program's vectors stay usable while `program` holds the array
    // and its vectors are not resized.
    engine->elements = engine->program->elements.data();
    engine->nodes = engine->program->nodes.data();
    // A start index outside the array falls back to 0, the empty entry.
    engine->startNode = startNode < engine->program->elements.size() ? startNode : 0;
    engine->extended = engine->program->extended ? 1 : 0;
    engine->ident = kNoIdent;
    // The evaluator is chosen once here; FilterRecord calls it for every record.
    engine->run = engine->extended ? RunExtendedFilter : RunFilterFast;
    if (!CompileRegexCopies(engine)) {
        delete engine;
        return nullptr;
    }
    return engine;
}

}  // namespace

// FinishCompilation closes the open compilation and marks which elements need bounds checks. It
// freezes the finished sets and builds one evaluation node per element, entry 0 included so node
// and element indexes match. It then wraps everything in an engine. The nodes are built only after
// `checkBounds` and the sets are final.
filterEngine_t *FinishCompilation() {
    std::shared_ptr<FilterProgram> program = TakeCompilation();
    // Returns nullptr when no compilation is open.
    if (program == nullptr) return nullptr;
    // The sets are complete: prepare their search arrays.
    for (filterElement_t &e : program->elements) {
        e.checkBounds = NeedsBoundsCheck(e) ? 1 : 0;
        if (e.data == 0) continue;
        if (e.comp == CMP_IPLIST) reinterpret_cast<IPSet *>(static_cast<uintptr_t>(e.data))->Freeze();
        if (e.comp == CMP_U64LIST) reinterpret_cast<U64Set *>(static_cast<uintptr_t>(e.data))->Freeze();
    }
    try {
        program->nodes.reserve(program->elements.size());
        for (const filterElement_t &e : program->elements) program->nodes.push_back(MakeEvalNode(e));
    } catch (const std::bad_alloc &) {
        OutOfMemory("malloc()", 255, __LINE__);
    }
    // NewEngine clamps the global StartNode to the array.
    filterEngine_t *engine = NewEngine(std::move(program), StartNode);
    if (engine == nullptr) OutOfMemory("malloc()", 255, __LINE__);
    return engine;
}

}  // namespace zb

// Destroys only this engine's regex copies. The shared program, and the operands it owns, go with
// the last engine holding it.
filterEngine_s::~filterEngine_s() {
    for (srxExpr_t *expr : regex) srx_Destroy(expr);
}

using namespace zb;

// Any parse failure discards the array, so no compilation stays open. Null text returns nullptr
// without starting a compilation.
filterEngine_t *CompileFilter(const char *text) {
    if (text == nullptr) return nullptr;
    BeginCompilation();
    if (zb_filter_parse(text) != 0) {
        AbandonCompilation();
        return nullptr;
    }
    return FinishCompilation();
}

// Returns malloc'd, NUL-terminated text that the caller frees. It returns nullptr when the path
// check, open, fstat or malloc fails.
char *ReadFilter(const char *path) {
    if (path == nullptr || !CheckPath(path, ZB_PATH_FILE)) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogError("Can't open filter file '%s': %s", path, std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        LogError("stat() error in %s line %d: %s", "filter/filter", __LINE__, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    auto size = static_cast<size_t>(status.st_size);
    // The extra byte holds the terminator, so an empty file yields "".
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (text == nullptr) {
        LogError("malloc() error in %s line %d: %s", "filter/filter", __LINE__, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // read() may return fewer bytes than asked for; go on until the file is
    // in. A file that shrank meanwhile ends the text early.
    size_t have = 0;
    while (have < size) {
        ssize_t got = read(fd, text + have, size - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // A file that cannot be read leaves the caller without its
            // filter; the program ends here, as its users expect.
            LogError("Error reading filter file %s: %s", path, std::strerror(errno));
            std::exit(1);
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    // `have` never exceeds `size`, so the terminator stays inside the buffer.
    text[have] = '\0';
    close(fd);
    return text;
}

void FilterSetParam(filterEngine_t *engine, const char *ident, int hasGeoDB) {
    if (engine == nullptr) return;
    // Only the pointer is kept, so the caller's string must outlive the engine. Resetting
    // `identCopy` drops any copy a clone owned.
    engine->ident = ident != nullptr ? ident : kNoIdent;
    engine->identCopy.reset();
    engine->hasGeoDB = static_cast<uint32_t>(hasGeoDB);
}

// The clone shares the program but gets its own regex copies and its own copy of the ident, so it
// does not depend on the original's ident string.
filterEngine_t *FilterCloneEngine(const filterEngine_t *engine) {
    if (engine == nullptr) return nullptr;
    filterEngine_t *clone = NewEngine(engine->program, engine->startNode);
    if (clone == nullptr) OutOfMemory("malloc()", 1, __LINE__);
    clone->hasGeoDB = engine->hasGeoDB;
    const char *ident = engine->ident != nullptr ? engine->ident : kNoIdent;
    size_t length = std::strlen(ident);
    clone->identCopy.reset(new (std::nothrow) char[length + 1]);
    if (clone->identCopy == nullptr) OutOfMemory("malloc()", 1, __LINE__);
    std::memcpy(clone->identCopy.get(), ident, length + 1);
    clone->ident = clone->identCopy.get();
    return clone;
}

// Returns 0 for a missing engine or handle; otherwise returns the evaluator's verdict.
int FilterRecord(filterEngine_t *engine, recordHandle_t *handle) {
    if (engine == nullptr || handle == nullptr) return 0;
    return engine->run(engine, handle);
}

void DisposeFilter(filterEngine_t *engine) { delete engine; }
