#include "hosttools/addtext-render/Batch.h"

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosttools/addtext-render/Job.h"
#include "hosttools/addtext-render/KeepBlocks.h"
#include "hosttools/addtext-render/OutputNames.h"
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

    // false with `failure` set when the events cannot be made.
    bool Create(Status* failure) {
        m_ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_ready || !m_wake) {
            *failure = Status::System("cannot make an event: " + SystemMessage(GetLastError()));
            return false;
        }
        return true;
    }

    // This thread: waits for the plug-in and renders the text of a size in
    // pixels; then lets the workers on. false with `failure` set (the
    // batch's failure) when the plug-in or the text fails.
    bool RenderFirst(Status* failure) {
        bool rendered = WaitForPlugin(failure);
        double t = NowMs();
        rendered = rendered &&
                   (m_options.sizePercent > 0 || RenderOverlay(m_options, m_options.size, 0, 0, &m_fixed, failure));
        m_renderMs = NowMs() - t;
        m_failed = !rendered;
        SetEvent(m_ready.Get());
        return rendered;
    }

    // This thread: waits up to `ms` for a worker's request, then renders
    // the sizes asked for since the last call. Once `stopping`, every
    // request, this call's and later ones, is refused with kStoppedError.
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
            Status f;
            try {
                if (stopping) {
                    t->error = kStoppedError;
                } else if (!RenderOverlay(m_options, request.first, 0, 0, &t->overlay, &f)) {
                    t->error = f.Message();
                }
            } catch (...) {
                t->error = CaughtStatus().Message();
            }
            SetEvent(t->ready.Get());
        }
    }

    // Ends this thread's wait in Serve at once: the last photo is done.
    void Wake() { SetEvent(m_wake.Get()); }

    // Whether the batch's text failed (then the batch fails as a whole,
    // with the text's reason).
    bool Failed() const { return m_failed; }
    double RenderMs() const { return m_renderMs; }

    // A worker: the text for a photo of `width` x `height`, waiting until
    // it is rendered. null when the batch's text failed, or with `error`
    // set when this size cannot be had.
    const TextOverlay* For(int width, int height, std::string* error) {
        WaitForSingleObject(m_ready.Get(), INFINITE);
        if (m_failed) {
            return nullptr;
        }
        if (m_options.sizePercent <= 0) {
            return &m_fixed;
        }
        SizedText* entry = Request(TextSizeFor(m_options, width, height));
        if (!entry || !entry->ready) {
            *error = entry ? std::string("cannot make an event") : std::string(kStoppedError);
            return nullptr;
        }
        WaitForSingleObject(entry->ready.Get(), INFINITE);
        if (!entry->error.empty()) {
            *error = entry->error;
            return nullptr;
        }
        return &entry->overlay;
    }

private:
    struct SizedText {
        UniqueKernelHandle ready;
        TextOverlay overlay;
        std::string error;  // set when it could not be rendered
    };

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
    std::atomic<int> kept{0};              // photos written from their own blocks
    std::atomic<bool> flattenSaid{false};  // the note on flattened transparency, said once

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

// The batch's photos on the pool, each read, given the text, composed and
// written by one worker.
class BatchRun {
public:
    BatchRun(const Options& o, std::vector<BatchItem>* items, BatchText* text)
        : m_options(o), m_items(*items), m_text(*text) {}

    // Runs every photo; this thread renders the text and ticks the
    // progress line meanwhile. false with `failure` set when the text
    // failed (a stop is seen by Stopped()).
    bool Run(int workers, Status* failure) {
        m_workStart = NowMs();
        m_workers = workers;
        int total = int(m_items.size());
        bool rendered = false;
        {
            TaskGroup pool(workers + 1);  // this thread renders and ticks, the workers take the photos
            for (int i = 0; i < total; ++i) {
                pool.Run([this, i] { RunPhoto(m_items[size_t(i)]); });
            }
            rendered = m_text.RenderFirst(failure);
            ReleaseParked(&pool, rendered);
            while (rendered && !Stopped() && m_tally.finished < total) {
                Progress(false);
                m_text.Serve(200, false);
            }
            m_text.Serve(0, true);
            pool.Wait();
        }
        if (rendered || Stopped()) {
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

    void Warn(const BatchItem& item, const std::string& what) {
        m_console.Line("addtext-render: warning: " + ToUtf8(item.input) + ": " + what);
    }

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
        std::unique_ptr<KeepMemory> memory;
        std::unique_ptr<KeptJpeg> keep;  // declared after `memory`: goes first
    };
    // What photos may hold while they wait for the text: with it, the
    // workers read on through the plug-in's load instead of waiting.
    static const size_t kParkedBytes = size_t(256) << 20;

    // A worker: one photo, counted when it is done.
    void RunPhoto(BatchItem& item) {
        ++m_started;
        StepTimes mine;
        if (item.error.empty() && Stopped()) {
            Finished();
            return;  // not started: the run was stopped
        }
        if (item.error.empty()) {
            try {
                Left left = ReadAndFinish(item, &mine);
                if (left != Left::Done) {
                    return;  // counted when written, or not at all
                }
            } catch (...) {
                item.error = CaughtStatus().Message();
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
            if (FinishKept(item, p->keep.get(), &mine) != Left::Done) {
                return;
            }
        } catch (...) {
            item.error = CaughtStatus().Message();
        }
        GiveMemory(std::move(p->keep), std::move(p->memory));
        Count(item, mine);
    }

    // Counts a photo done: written, failed (said) or stopped.
    void Count(BatchItem& item, const StepTimes& mine) {
        if (item.error == kStoppedError) {
            Finished();
            return;
        }
        if (item.error.empty()) {
            item.done = true;
            ++m_tally.written;
        } else {
            ++m_tally.failed;
            m_console.Line("addtext-render: " + ToUtf8(item.input) + ": " + item.error);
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

    std::unique_ptr<KeepMemory> TakeMemory() {
        std::lock_guard<std::mutex> hold(m_parkLock);
        if (m_spare.empty()) {
            return std::unique_ptr<KeepMemory>(new KeepMemory);
        }
        std::unique_ptr<KeepMemory> memory = std::move(m_spare.back());
        m_spare.pop_back();
        return memory;
    }
    // Keeps the memory a photo was read into for the next photos, as much
    // as the workers use at once; what the parked photos held beyond that,
    // and all once every photo is started, is released here, on the
    // worker. The photo goes first: it hands its memory back as it goes.
    void GiveMemory(std::unique_ptr<KeptJpeg> photo, std::unique_ptr<KeepMemory> memory) {
        photo.reset();
        std::lock_guard<std::mutex> hold(m_parkLock);
        if (int(m_spare.size()) < m_workers && m_started < int(m_items.size())) {
            m_spare.push_back(std::move(memory));
        }
    }

    // Keeps a photo read before the text is rendered, while what the
    // parked photos hold stays within kParkedBytes; false when the text is
    // there (or the budget spent): the worker goes on with it.
    bool Park(BatchItem& item, const StepTimes& mine, std::unique_ptr<KeepMemory>* memory,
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
    // photos go to the pool to be written (or are let go).
    void ReleaseParked(TaskGroup* pool, bool rendered) {
        std::vector<std::shared_ptr<Parked>> parked;
        {
            std::lock_guard<std::mutex> hold(m_parkLock);
            m_textRendered = true;
            parked.swap(m_parked);
            m_parkedBytes = 0;
        }
        if (!rendered) {
            return;
        }
        for (std::shared_ptr<Parked>& p : parked) {
            pool->Run([this, p] { FinishParked(p.get()); });
        }
    }

    // A photo whose blocks were read: the text placed, the file written.
    Left FinishKept(BatchItem& item, KeptJpeg* keep, StepTimes* mine) {
        std::string error;
        KeepOutcome way = KeepBatchFinish(
            keep, item.output,
            [&](int w, int h, POINT* at, std::string* placeError) -> const TextOverlay* {
                const TextOverlay* text = m_text.For(w, h, placeError);
                return text && Place(item, w, h, *text, at, placeError) ? text : nullptr;
            },
            StopFlag(), mine, &error);
        if (way == KeepOutcome::Ready) {
            if (m_text.Failed()) {
                return Left::TextFailed;
            }
            ++m_tally.kept;
        } else {
            item.error = error;
        }
        return Left::Done;
    }

    // Reads the photo and writes it with the text; item.error set when it
    // fails.
    Left ReadAndFinish(BatchItem& item, StepTimes* mine) {
        std::string error;
        // A JPEG to JPEG keeps its own blocks where it can (KeepBlocks.h).
        if (KeepBlocksAllowed(m_options, TypeForName(item.output))) {
            std::unique_ptr<KeepMemory> memory = TakeMemory();
            std::unique_ptr<KeptJpeg> keep(new KeptJpeg(memory.get()));
            KeepOutcome way = KeepBatchRead(
                item.input, SpliceByDefault(m_options), keep.get(),
                [this](const std::string& line) { m_console.Line(line); }, mine, &error);
            if (way == KeepOutcome::Ready && Park(item, *mine, &memory, &keep)) {
                return Left::Parked;
            }
            Left left = Left::Done;
            if (way == KeepOutcome::Ready) {
                left = FinishKept(item, keep.get(), mine);
            } else if (way == KeepOutcome::Failed) {
                item.error = error;
            }
            GiveMemory(std::move(keep), std::move(memory));
            if (way != KeepOutcome::FullPath) {
                return left;
            }
        }
        // Each worker keeps one photo's pixel memory from photo to photo:
        // 36 MB released and taken again for every photo would make the
        // threads queue for the address space's lock on every page of it.
        thread_local PixelVector kept;
        RgbPhoto photo;
        photo.rgb.swap(kept);
        ScopeExit keepPixels([&] { kept.swap(photo.rgb); });
        PhotoMeta meta;
        if (!ReadPhoto(item.input, 1, &photo, &meta, mine, &error)) {
            item.error = "cannot read: " + error;
            return Left::Done;
        }
        for (const std::string& w : meta.warnings) {
            Warn(item, w);
        }
        if (TypeForName(item.output) == OutType::Png && meta.exifBroken) {
            Warn(item, kBrokenExifNote);
        }
        const TextOverlay* text = m_text.For(photo.width, photo.height, &item.error);
        if (!text) {
            return m_text.Failed() ? Left::TextFailed : Left::Done;
        }
        PlaceAndWrite(item, &photo, meta, *text, mine);
        return Left::Done;
    }

    // Where the text goes on a photo of `width` x `height`; false with
    // `error` set when it would not touch the photo.
    bool Place(const BatchItem& item, int width, int height, const TextOverlay& text, POINT* at, std::string* error) {
        *at = AnchorFor(m_options, text.rect, width, height);
        std::string warning;
        if (!CheckTextOnPhoto(text, *at, width, height, "the photo", &warning, error)) {
            return false;
        }
        if (!warning.empty()) {
            Warn(item, warning);
        }
        return true;
    }

    // Places the text on a photo read and writes it; item.error set when
    // it fails.
    void PlaceAndWrite(BatchItem& item, RgbPhoto* photo, const PhotoMeta& meta, const TextOverlay& text,
                       StepTimes* mine) {
        OutputSpec out;
        out.path = item.output;
        out.type = TypeForName(item.output);
        out.quality = m_options.quality;
        out.subsampling = m_options.subsampling;
        out.threads = 1;
        out.keepPixels = true;
        out.stop = StopFlag();
        out.background = m_options.background;
        if (out.type == OutType::Jpeg && !photo->alpha.empty() && !m_tally.flattenSaid.exchange(true)) {
            m_console.Line("addtext-render: " + FlattenNote(m_options.background) + " (" + ToUtf8(item.input) +
                           " and any other such photo)");
        }
        POINT at = {};
        std::string error;
        if (!Place(item, photo->width, photo->height, text, &at, &item.error)) {
            return;
        }
        Placement placement = {};
        if (!FinishPhoto(photo, meta, text, at.x, at.y, out, &placement, mine, &error)) {
            item.error = error;
        }
    }

    const Options& m_options;
    std::vector<BatchItem>& m_items;
    BatchText& m_text;
    Console m_console;
    BatchTally m_tally;
    double m_workStart = 0;
    int m_workers = 1;
    std::atomic<int> m_started{0};  // photos a worker has taken
    std::mutex m_parkLock;          // guards the four below
    bool m_textRendered = false;
    std::vector<std::shared_ptr<Parked>> m_parked;
    size_t m_parkedBytes = 0;
    std::vector<std::unique_ptr<KeepMemory>> m_spare;  // memory for the next photos read
};

}  // namespace

bool RunBatch(const Options& o, int threads, Status* failure) {
    double start = NowMs();
    std::vector<BatchItem> items;
    if (!PlanBatch(o, &items, failure)) {
        return false;
    }
    BatchText text(o);
    if (!text.Create(failure)) {
        return false;
    }
    int total = int(items.size());
    int workers = std::min(threads, total);
    BatchRun run(o, &items, &text);
    bool rendered = run.Run(workers, failure);
    BatchTally& tally = run.Tally();
    if (Stopped()) {
        *failure = StoppedFailure(tally.written, total);
        return false;
    }
    if (!rendered) {
        return false;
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
    }
    if (tally.failed) {
        *failure =
            Status::Refused(std::to_string(int(tally.failed)) + " of " + std::to_string(total) + " photos failed");
        return false;
    }
    return true;
}
