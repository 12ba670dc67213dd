#include "hosttools/addtext-render/Batch.h"

#include <windows.h>
#include <stdio.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosttools/addtext-render/Job.h"
#include "hosttools/addtext-render/KeepBlocks.h"
#include "hosttools/addtext-render/OutputNames.h"
#include "hosttools/addtext-render/PhotoLimits.h"
#include "hosttools/addtext-render/PhotoMemory.h"
#include "hosttools/addtext-render/PlacedText.h"
#include "hosttools/addtext-render/Session.h"
#include "imaging/core/WorkPool.h"
#include "imaging/file/PhotoFile.h"
#include "imaging/photo/PhotoImage.h"
#include "platform/unique.h"

namespace {

// Writes whole lines on stderr from several threads; the progress line is
// redrawn in place on a terminal.
class Console {
public:
    Console() {
        DWORD mode = 0;
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        m_terminal = GetFileType(err) == FILE_TYPE_CHAR || GetConsoleMode(err, &mode);
    }
    bool Terminal() const { return m_terminal; }

    void Line(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        ClearProgress();
        fprintf(stderr, "%s\n", text.c_str());
        fflush(stderr);
    }
    void Progress(const std::string& text, bool last) {
        if (!m_terminal) {
            return;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        // Back to the line's start and over the old text; plain characters
        // only, as a console without escape sequences shows them too.
        size_t pad = m_shown > text.size() ? m_shown - text.size() : 0;
        fprintf(stderr, "\r%s%*s%s", text.c_str(), int(pad), "", last ? "\n" : "");
        m_shown = last ? 0 : text.size();
        fflush(stderr);
    }

private:
    void ClearProgress() {
        if (m_shown > 0) {
            fprintf(stderr, "\r%*s\r", int(m_shown), "");
            m_shown = 0;
        }
    }

    std::mutex m_lock;
    bool m_terminal = false;
    size_t m_shown = 0;  // characters of the progress line on the screen
};

// The batch's text. The plug-in has one thread, this one, so the text is
// rendered here once the plug-in is loaded, while the workers read their
// first photos: once at (0, 0) for a size in pixels (its rectangle places
// it at each photo's own anchor), or with --size as a percentage once for
// each photo size, the first time a worker asks for it.
class BatchText {
public:
    explicit BatchText(const Options& o) : m_options(o) {}

    // Makes the events; a System failure when it cannot.
    Status Create() {
        m_ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_ready || !m_wake) {
            return Status::System("cannot make an event: " + SystemMessage(GetLastError()));
        }
        return Status();
    }

    // This thread: waits for the plug-in and renders the text of a size in
    // pixels; then lets the workers on. The failure of the plug-in or the
    // text is the batch's failure.
    Status RenderFirst() {
        Status rendered = WaitForPlugin();
        double t = NowMs();
        if (rendered.Ok() && m_options.sizePercent <= 0) {
            rendered = RenderOverlay(m_options, m_options.size, 0, 0, &m_fixed);
        }
        m_renderMs = NowMs() - t;
        m_failure = rendered;
        m_failed = !rendered.Ok();
        SetEvent(m_ready.Get());
        return rendered;
    }

    // This thread: waits up to `ms` for a worker's request, then renders
    // the sizes asked for since the last call. Once `stopping`, every
    // request, this call's and later ones, gets a Stopped status.
    void Serve(DWORD ms, bool stopping) {
        if (ms > 0) {
            WaitForSingleObject(m_wake.Get(), ms);
        }
        std::vector<std::pair<int, SizedText*>> now;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            now.swap(m_pending);
            m_serving = !stopping;
        }
        for (auto& request : now) {
            SizedText* t = request.second;
            try {
                t->status =
                    stopping ? StoppedBeforeWrite() : RenderOverlay(m_options, request.first, 0, 0, &t->overlay);
            } catch (...) {
                t->status = CaughtStatus();
            }
            SetEvent(t->ready.Get());
        }
    }

    // Ends this thread's wait in Serve at once: the last photo is done.
    void Wake() { SetEvent(m_wake.Get()); }

    // Whether the batch's text failed (then the batch fails as a whole,
    // with the text's reason). False until the first text is rendered.
    bool Failed() const { return m_failed; }
    double RenderMs() const { return m_renderMs; }

    // A worker: the text for a photo of `width` x `height` in `text`,
    // waiting until it is rendered; the batch's failure when its text
    // failed (Failed()), or why this size cannot be had.
    Status For(int width, int height, const TextOverlay** text) {
        WaitForSingleObject(m_ready.Get(), INFINITE);
        if (m_failed) {
            return m_failure;
        }
        if (m_options.sizePercent <= 0) {
            *text = &m_fixed;
            return Status();
        }
        SizedText* entry = Request(TextSizeFor(m_options, width, height));
        if (!entry) {
            return StoppedBeforeWrite();
        }
        if (!entry->ready) {
            return Status::System("cannot make an event");
        }
        WaitForSingleObject(entry->ready.Get(), INFINITE);
        if (!entry->status.Ok()) {
            return entry->status;
        }
        *text = &entry->overlay;
        return Status();
    }

private:
    struct SizedText {
        UniqueKernelHandle ready;
        TextOverlay overlay;
        Status status;  // why it could not be rendered
    };

    static Status StoppedBeforeWrite() { return Status::Stopped("stopped before the file was written"); }

    // The entry for `size`, asked of this thread the first time; null once
    // the batch stops serving.
    SizedText* Request(int size) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_serving) {
            return nullptr;
        }
        std::unique_ptr<SizedText>& e = m_sized[size];
        if (!e) {
            e.reset(new SizedText);
            e->ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            m_pending.push_back(std::make_pair(size, e.get()));
            SetEvent(m_wake.Get());
        }
        return e.get();
    }

    const Options& m_options;
    UniqueKernelHandle m_ready;  // set once the first text is rendered or failed
    UniqueKernelHandle m_wake;   // set when a worker asks for a size
    std::atomic<bool> m_failed{false};
    Status m_failure;     // the first text's failure; set before m_ready
    TextOverlay m_fixed;  // the text of a size in pixels
    double m_renderMs = 0;
    std::mutex m_lock;  // guards the three below
    std::map<int, std::unique_ptr<SizedText>> m_sized;
    std::vector<std::pair<int, SizedText*>> m_pending;
    bool m_serving = true;
};

// What the batch's workers have done so far, counted as they go.
struct BatchTally {
    std::atomic<int> finished{0};  // photos done, written or not
    std::atomic<int> failed{0};
    std::atomic<int> written{0};
    std::atomic<int> kept{0};               // photos written from their own blocks
    std::atomic<int> filesRead{0};          // photo files read to keep their blocks
    std::atomic<int> filesReadIntoKept{0};  // of those, read into memory an earlier photo left
    std::atomic<bool> flattenSaid{false};   // the note on flattened transparency, said once
    std::atomic<bool> madeColourSaid{false};    // the note on grey photos made colour, said once
    std::atomic<bool> depthReducedSaid{false};  // the note on 16-bit photos written at 8 bits, said once

    void AddTimes(const StepTimes& t) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_times.read += t.read;
        m_times.compose += t.compose;
        m_times.encode += t.encode;
        m_times.write += t.write;
    }
    StepTimes Times() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_times;
    }

private:
    std::mutex m_lock;
    StepTimes m_times;
};

// A seam for tests: with ADDTEXT_RENDER_HOLD_FROM=N in the environment the
// batch's photos from the N-th (counted from 0) on are read only once the
// text is rendered and the photos parked before it have gone to the pool,
// so that a test can have photos read on both sides of that moment on any
// machine. Without it no photo is held.
int HoldFrom() {
    wchar_t value[16];
    DWORD n = GetEnvironmentVariableW(L"ADDTEXT_RENDER_HOLD_FROM", value, 16);
    if (n == 0 || n >= 16) {
        return INT_MAX;
    }
    wchar_t* end = nullptr;
    long from = wcstol(value, &end, 10);
    return end != value && *end == 0 && from >= 0 && from < INT_MAX ? int(from) : INT_MAX;
}

// The batch's photos on the pool, each read, given the text, composed and
// written by one worker.
class BatchRun {
public:
    BatchRun(const Options& o, std::vector<BatchItem>* items, BatchText* text, int workers, int holdFrom)
        : m_options(o),
          m_items(*items),
          m_text(*text),
          m_workers(workers),
          m_holdFrom(holdFrom),
          m_files(size_t(workers)),
          m_workerMemory(size_t(workers) + 1),
          m_budgetBytes(BudgetBytes()),
          m_budget(m_budgetBytes) {}

    // Runs every photo; this thread renders the text and ticks the
    // progress line meanwhile. Returns the text's failure (a stop is seen
    // by Stopped()).
    Status Run() {
        m_workStart = NowMs();
        int total = int(m_items.size());
        Status rendered;
        {
            TaskGroup pool(m_workers + 1);  // this thread renders and ticks, the workers take the photos
            for (int i = 0; i < total; ++i) {
                pool.Run([this, i] { RunPhoto(i); });
            }
            rendered = m_text.RenderFirst();
            ReleaseParked(&pool, rendered.Ok());
            while (rendered.Ok() && !Stopped() && m_tally.finished < total) {
                Progress(false);
                m_text.Serve(200, false);
            }
            m_text.Serve(0, true);
            pool.Wait();
        }
        if (rendered.Ok() || Stopped()) {
            Progress(true);
        }
        return rendered;
    }

    BatchTally& Tally() { return m_tally; }

private:
    // The progress line: photos done, the rate of those written, and the
    // time left.
    void Progress(bool last) {
        int total = int(m_items.size());
        double seconds = (NowMs() - m_workStart) / 1000.0;
        int done = m_tally.finished;
        double rate = seconds > 0 ? m_tally.written / seconds : 0;
        char line[160];
        if (done > 0 && done < total) {
            snprintf(line, sizeof(line), "%d/%d photos, %.1f photos/s, %.0f s left", done, total, rate,
                     (total - done) / std::max(rate, 1e-6));
        } else {
            snprintf(line, sizeof(line), "%d/%d photos, %.1f photos/s", done, total, rate);
        }
        AppendKeptCount(line, sizeof(line), m_tally.kept);
        m_console.Progress(line, last);
    }

    void Say(const std::string& line) { m_console.Line(line); }

    // How a worker left a photo.
    enum class Left {
        Done,        // written or failed: counted
        Parked,      // read before the text was rendered: written once it is
        TextFailed,  // the batch's text failed: the batch fails as a whole
    };

    // A photo read before the batch's text was rendered, with the memory
    // it was read into.
    struct Parked {
        BatchItem* item;
        StepTimes times;
        MemoryPool<PhotoMemory>::Lease memory;
        std::unique_ptr<KeptJpeg> keep;  // declared after `memory`: goes first
    };
    // What photos may hold while they wait for the text: with it, the
    // workers read on through the plug-in's load instead of waiting.
    static const size_t kParkedBytes = size_t(256) << 20;
    // The pixel memory a worker keeps for its next photo: up to a
    // 40-megapixel photo's.
    static const size_t kKeptPixelBytes = size_t(128) << 20;

    // The memory the photos on the full way share: what the program has
    // for photos, less what parked photos may hold.
    static uint64_t BudgetBytes() {
        uint64_t total = MeasureMemoryForPhotos().total;
        return total > 2 * kParkedBytes ? total - kParkedBytes : total / 2;
    }

    // A worker: one photo, counted when it is done. Once the text has
    // failed, or the run is stopped, no photo is read.
    void RunPhoto(int index) {
        BatchItem& item = m_items[size_t(index)];
        if (++m_started == int(m_items.size())) {
            m_files.KeepNoMore();  // no photo is left to read into what comes back
        }
        if (index >= m_holdFrom) {
            WaitForRelease();
        }
        StepTimes mine;
        if (item.error.Ok() && (Stopped() || m_text.Failed())) {
            Finished();
            return;  // not started
        }
        if (item.error.Ok()) {
            try {
                MemoryPool<PhotoMemory>::Lease memory = m_files.Take();
                MemoryPool<WorkerMemory>::Lease worker = m_workerMemory.Take();
                if (ReadAndFinish(item, &memory, worker.Get(), &mine) != Left::Done) {
                    return;  // counted when written, or not at all
                }
            } catch (...) {
                item.error = CaughtStatus();
            }
        }
        Count(item, mine);
    }

    // A parked photo, once the text is rendered.
    void FinishParked(Parked* p) {
        BatchItem& item = *p->item;
        StepTimes mine = p->times;
        if (Stopped()) {
            Finished();
            return;  // not written: the run was stopped
        }
        try {
            MemoryPool<WorkerMemory>::Lease worker = m_workerMemory.Take();
            if (FinishKept(item, p->keep.get(), worker.Get(), &mine) != Left::Done) {
                return;
            }
        } catch (...) {
            item.error = CaughtStatus();
        }
        // The memory goes back for the next photos before the count, which
        // may end the batch.
        p->keep.reset();
        p->memory.End();
        Count(item, mine);
    }

    // Counts a photo done: written, failed (said) or stopped.
    void Count(BatchItem& item, const StepTimes& mine) {
        if (item.error.Kind() == StatusKind::Stopped) {
            Finished();
            return;
        }
        if (item.error.Ok()) {
            ++m_tally.written;
        } else {
            ++m_tally.failed;
            Say("addtext-render: " + ToUtf8(item.input) + ": " + item.error.Message());
        }
        m_tally.AddTimes(mine);
        Finished();
    }

    // One more photo done. The last wakes this thread from its wait
    // between progress ticks, so that the batch ends when its last photo
    // does.
    void Finished() {
        if (++m_tally.finished == int(m_items.size())) {
            m_text.Wake();
        }
    }

    // Keeps a photo read before the text is rendered, while what the
    // parked photos hold stays within kParkedBytes; false when the text is
    // there (or the budget spent): the worker goes on with it.
    bool Park(BatchItem& item, const StepTimes& mine, MemoryPool<PhotoMemory>::Lease* memory,
              std::unique_ptr<KeptJpeg>* keep) {
        size_t bytes = (*keep)->HeldBytes();
        std::lock_guard<std::mutex> hold(m_parkLock);
        if (m_textRendered || m_parkedBytes + bytes > kParkedBytes) {
            return false;
        }
        std::shared_ptr<Parked> p(new Parked{&item, mine, std::move(*memory), std::move(*keep)});
        m_parked.push_back(std::move(p));
        m_parkedBytes += bytes;
        return true;
    }

    // This thread, once the text is rendered (or failed): the parked
    // photos go to the pool to be written (or are let go), and the photos
    // held for this moment go on.
    void ReleaseParked(TaskGroup* pool, bool rendered) {
        std::vector<std::shared_ptr<Parked>> parked;
        {
            std::lock_guard<std::mutex> hold(m_parkLock);
            m_textRendered = true;
            parked.swap(m_parked);
            m_parkedBytes = 0;
        }
        if (rendered) {
            for (std::shared_ptr<Parked>& p : parked) {
                pool->Run([this, p] { FinishParked(p.get()); });
            }
        }
        {
            std::lock_guard<std::mutex> hold(m_releaseLock);
            m_released = true;
        }
        m_releasedChanged.notify_all();
    }

    void WaitForRelease() {
        std::unique_lock<std::mutex> hold(m_releaseLock);
        m_releasedChanged.wait(hold, [this] { return m_released; });
    }

    // A photo whose blocks were read: the text placed, the file written
    // (made in the worker's memory).
    Left FinishKept(BatchItem& item, KeptJpeg* keep, WorkerMemory* worker, StepTimes* mine) {
        Status written = KeepBatchFinish(
            keep, OutputOf(item),
            [&](int w, int h, const TextOverlay** text, POINT* at) {
                Status got = m_text.For(w, h, text);
                return got.Ok() ? Place(item, w, h, **text, at) : got;
            },
            worker, mine);
        if (m_text.Failed()) {
            return Left::TextFailed;
        }
        if (written.Ok()) {
            m_tally.kept += !keep->DecodedAnew();
        } else {
            item.error = written;
        }
        return Left::Done;
    }

    // Reads the photo into the memory leased for it and writes it with the
    // text in the worker's memory; item.error set when it fails.
    Left ReadAndFinish(BatchItem& item, MemoryPool<PhotoMemory>::Lease* memory, WorkerMemory* worker, StepTimes* mine) {
        OutType type = TypeForName(item.output);
        // A JPEG to JPEG keeps its own blocks where it can (KeepBlocks.h).
        if (KeepBlocksAllowed(m_options, type)) {
            if (m_options.keepBlocks) {
                Status fits = CheckPhotoFileFits(item.input, PhotoWay::KeepBlocks);
                if (!fits.Ok()) {
                    item.error = fits.Prefixed("cannot read: ");
                    return Left::Done;
                }
            }
            std::unique_ptr<KeptJpeg> keep(new KeptJpeg(memory->Get()));
            Status read = KeepBatchRead(
                item.input, KeepBlocksByDefault(m_options), keep.get(), [this](const std::string& line) { Say(line); },
                mine);
            if (read.Kind() != StatusKind::Ok && read.Kind() != StatusKind::NotSuited) {
                item.error = read;
                return Left::Done;
            }
            if (read.Ok()) {
                ++m_tally.filesRead;
                m_tally.filesReadIntoKept += keep->ReadIntoKeptMemory();
                return Park(item, *mine, memory, &keep) ? Left::Parked : FinishKept(item, keep.get(), worker, mine);
            }
        }
        // The full way, in the pixel memory the worker's last photo left;
        // a large photo's pixels are let go after it, so that the memory
        // kept for later stays small beside the photos' budget.
        RgbPhoto photo;
        photo.rgb.swap(worker->pixels);
        ScopeExit keepPixels([&] {
            worker->pixels.swap(photo.rgb);
            if (worker->pixels.capacity() > kKeptPixelBytes) {
                PixelVector().swap(worker->pixels);
            }
        });
        PhotoMeta meta;
        photo.keepDepth = type == OutType::Png;
        // The photo's share of the memory, held until it is written.
        PhotoBudget::Lease share;
        Status read = ReadPhoto(item.input, WayFor(type, false), 1, &photo, &meta, mine, [&](const PhotoShape& shape) {
            uint64_t need = std::min(PhotoNeed(shape, WayFor(type, false)), m_budgetBytes);
            share = m_budget.Take(need, [this] { m_workerMemory.DropSpares(); });
            return Status();
        });
        if (!read.Ok()) {
            item.error = read.Prefixed("cannot read: ");
            return Left::Done;
        }
        SayMetaWarnings(meta, type, ToUtf8(item.input), [this](const std::string& line) { Say(line); });
        const TextOverlay* text = nullptr;
        Status got = m_text.For(photo.width, photo.height, &text);
        if (!got.Ok()) {
            if (m_text.Failed()) {
                return Left::TextFailed;
            }
            item.error = got;
            return Left::Done;
        }
        PlaceAndWrite(item, &photo, meta, *text, mine);
        return Left::Done;
    }

    // Where the text goes on a photo of `width` x `height`; refused when
    // it would not touch the photo, a warning said when it is partly off.
    Status Place(const BatchItem& item, int width, int height, const TextOverlay& text, POINT* at) {
        *at = AnchorFor(m_options, text.rect, width, height);
        std::vector<std::string> warnings;
        Status placed = CheckTextOnPhoto(text, *at, width, height, "the photo", &warnings);
        for (const std::string& w : warnings) {
            Say("addtext-render: warning: " + ToUtf8(item.input) + ": " + w);
        }
        return placed;
    }

    // How `item` is written; each change a way out makes to the pictures
    // is said once for the batch.
    OutputSpec OutputOf(const BatchItem& item) {
        OutputSpec out = OutputFor(m_options, item.output, 1, StopFlag());
        out.changed = [this, &item](PhotoChange change) {
            std::atomic<bool>& said =
                change == PhotoChange::MadeColour ? m_tally.madeColourSaid : m_tally.depthReducedSaid;
            if (!said.exchange(true)) {
                Say("addtext-render: warning: " + PhotoChangeNote(change) + " (" + ToUtf8(item.input) +
                    " and any other such photo)");
            }
        };
        return out;
    }

    // Places the text on a photo read and writes it; item.error set when
    // it fails.
    void PlaceAndWrite(BatchItem& item, RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& text,
                       StepTimes* mine) {
        OutputSpec out = OutputOf(item);
        out.keepPixels = true;
        if (out.type == OutType::Jpeg && !photo->alpha.empty() && !m_tally.flattenSaid.exchange(true)) {
            Say("addtext-render: " + FlattenNote(m_options.background) + " (" + ToUtf8(item.input) +
                " and any other such photo)");
        }
        POINT at = {};
        item.error = Place(item, photo->width, photo->height, text, &at);
        if (!item.error.Ok()) {
            return;
        }
        Placement placement = {};
        item.error = FinishPhoto(photo, meta, text, at.x, at.y, out, &placement, mine);
    }

    const Options& m_options;
    std::vector<BatchItem>& m_items;
    BatchText& m_text;
    Console m_console;
    BatchTally m_tally;
    double m_workStart = 0;
    int m_workers;
    int m_holdFrom;                           // photos from this one on wait for the release (HoldFrom)
    std::atomic<int> m_started{0};            // photos a worker has taken
    MemoryPool<PhotoMemory> m_files;          // the memory the photos' files are read into
    MemoryPool<WorkerMemory> m_workerMemory;  // the memory the workers write in
    uint64_t m_budgetBytes;                   // what the photos on the full way share
    PhotoBudget m_budget;
    std::mutex m_parkLock;                    // guards the three below
    bool m_textRendered = false;
    std::vector<std::shared_ptr<Parked>> m_parked;
    size_t m_parkedBytes = 0;
    std::mutex m_releaseLock;  // guards m_released
    std::condition_variable m_releasedChanged;
    bool m_released = false;  // the parked photos have gone to the pool (or were let go)
};

}  // namespace

Status RunBatch(const Options& o, int threads) {
    double start = NowMs();
    std::vector<BatchItem> items;
    Status planned = PlanBatch(o, &items);
    if (!planned.Ok()) {
        return planned;
    }
    BatchText text(o);
    Status made = text.Create();
    if (!made.Ok()) {
        return made;
    }
    int total = int(items.size());
    int workers = std::min(threads, total);
    BatchRun run(o, &items, &text, workers, HoldFrom());
    Status rendered = run.Run();
    BatchTally& tally = run.Tally();
    if (Stopped()) {
        return StoppedFailure(tally.written, total);
    }
    if (!rendered.Ok()) {
        return rendered;
    }

    double seconds = (NowMs() - start) / 1000.0;
    printf("wrote %d of %d photos to %s in %.2f s (%.1f photos/s)\n", int(tally.written), total,
           ToUtf8(o.outDir).c_str(), seconds, seconds > 0 ? tally.written / seconds : 0.0);
    if (o.keepBlocks || tally.kept > 0) {
        printf("%d photo(s) kept their own JPEG blocks, %d decoded and encoded anew\n", int(tally.kept),
               int(tally.written) - int(tally.kept));
    }
    if (o.timings) {
        StepTimes times = tally.Times();
        times.render = text.RenderMs();
        fprintf(stderr, "timings are summed over %d worker thread(s)\n", workers);
        PrintTimes(times, NowMs() - start, total);
        if (tally.filesRead > 0) {
            fprintf(stderr, "memory: %d of %d photo file(s) read into memory an earlier photo left\n",
                    int(tally.filesReadIntoKept), int(tally.filesRead));
        }
    }
    if (tally.failed) {
        return Status::Refused(std::to_string(int(tally.failed)) + " of " + std::to_string(total) + " photos failed");
    }
    return Status();
}
