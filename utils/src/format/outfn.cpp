// The output engine over a caller's output function (debug log, streams).
#include "utils/src/format/format.h"
#include "utils/src/format/engine.h"

namespace lm {
namespace {

struct FnSink {
    OutFn out;
    void* context;
    bool put(const char* p, std::size_t n) { return out(context, p, n) >= 0; }
    bool finish() { return out(context, nullptr, 0) >= 0; }
};

}  // namespace

int _vsOutFmt(OutFn out, void* context, const char* fmt, std::va_list args) {
    FnSink sink{out, context};
    return fmt::run_engine(sink, fmt, args);
}

}  // namespace lm
