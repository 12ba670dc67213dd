// How large a photo addtext-render can take: the memory a photo needs on
// its way out (its pixels, the decoder's and the writer's working memory)
// against the memory this 32-bit process can have. The process's free
// address space is measured once as the program starts; a photo whose way
// needs more is refused before any memory is taken for it, with its size
// and what it needs. A batch runs as many photos on the full way at once
// as that memory holds (PhotoBudget); the others wait for their turn.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "hosttools/addtext-render/OutputNames.h"
#include "imaging/core/Status.h"

// What the memory estimate needs of a photo, from its header.
struct PhotoShape {
    int64_t width = 0;
    int64_t height = 0;
    bool jpeg = false;
    int components = 3;    // JPEG: 1, 3 or 4; PNG: 1 to 4 channels
    int sampleBytes = 1;   // a PNG's 16-bit samples: 2
    bool multiScan = false;  // a progressive JPEG: its coefficients are all held while it decodes
    int chromaArea = 1;    // a JPEG's luma samples per colour sample: 1 (4:4:4), 2 (4:2:2), 4 (4:2:0)
    bool alpha = false;    // a PNG with an alpha channel or tRNS
    bool turned = false;   // turned upright through a copy of its pixels (its orientation)
    uint64_t fileBytes = 0;
};

// The shape of the photo file in bytes[0, size); false when its header
// does not say (the decoder then refuses it in its own words).
bool ShapeOfPhoto(const std::string& bytes, PhotoShape* shape);

// The ways a photo's memory is counted for.
enum class PhotoWay {
    Png,         // decoded, composed, written as PNG
    Jpeg,        // decoded, composed, encoded as JPEG
    KeepBlocks,  // a JPEG's coefficients read and written again (--keep-blocks)
};

// The memory the process has for photos, measured once as it starts
// (ADDTEXT_RENDER_PHOTO_MEMORY_MB=N in the environment caps it at N MB, for
// tests).
struct MemoryForPhotos {
    uint64_t total = 0;    // free address space at start, less what the program itself goes on to use
    uint64_t largest = 0;  // the largest block that could be reserved then
};

// Measures it (the first call) and gives it. Called on the main thread
// before any photo is read.
const MemoryForPhotos& MeasureMemoryForPhotos();

// The bytes a photo of `shape` needs at its peak on `way`, and the
// largest single block among them (the picture's pixels).
uint64_t PhotoNeed(const PhotoShape& shape, PhotoWay way);
uint64_t PhotoLargestBlock(const PhotoShape& shape, PhotoWay way);

// Refused, with the photo's size and what it needs, when the way needs more
// than MeasureMemoryForPhotos() has; success otherwise.
Status CheckPhotoFits(const PhotoShape& shape, PhotoWay way);

// The same for the photo file at `path`, from its first megabyte (where
// its header is found); success when the file or its header cannot be read
// there (the reader then says why).
Status CheckPhotoFileFits(const std::wstring& path, PhotoWay way);

// The way a photo written as `out` is counted for.
PhotoWay WayFor(OutType out, bool keepBlocks);

// The limits in megapixels for a 4:2:0 JPEG photo on each way and the
// memory they come from, for --help.
std::string PhotoLimitsHelp();

// The largest number of pixels any way can take, for the readers' own
// check (SetMaxPhotoPixels).
int64_t LargestPhotoPixels();

// The memory a batch's photos on the full way share: a photo takes its
// need before it is read and gives it back when it is written; one that
// would not fit beside the photos in flight waits until they are done.
class PhotoBudget {
public:
    explicit PhotoBudget(uint64_t bytes) : m_free(bytes) {}
    PhotoBudget(const PhotoBudget&) = delete;
    PhotoBudget& operator=(const PhotoBudget&) = delete;

    class Lease {
    public:
        Lease() = default;
        Lease(PhotoBudget* budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        Lease(Lease&& o) noexcept : m_budget(o.m_budget), m_bytes(o.m_bytes) { o.m_budget = nullptr; }
        Lease& operator=(Lease&& o) noexcept {
            if (this != &o) {
                End();
                m_budget = o.m_budget;
                m_bytes = o.m_bytes;
                o.m_budget = nullptr;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { End(); }

        // Gives the memory back now.
        void End() {
            if (m_budget) {
                m_budget->GiveBack(m_bytes);
            }
            m_budget = nullptr;
        }

    private:
        PhotoBudget* m_budget = nullptr;
        uint64_t m_bytes = 0;
    };

    // Waits until `bytes` are free and takes them. `whileShort` is called
    // (outside the lock) each time the budget is short, so that the caller
    // can let go of memory it keeps for later; the wait then goes on.
    template <class WhileShort>
    Lease Take(uint64_t bytes, WhileShort whileShort) {
        std::unique_lock<std::mutex> hold(m_lock);
        while (m_free < bytes) {
            hold.unlock();
            whileShort();
            hold.lock();
            if (m_free >= bytes) {
                break;
            }
            // Memory a finished photo kept for later may have gone back
            // to the caller's pool since: look again now and then.
            m_changed.wait_for(hold, std::chrono::milliseconds(50));
        }
        m_free -= bytes;
        return Lease(this, bytes);
    }

private:
    void GiveBack(uint64_t bytes) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_free += bytes;
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;  // guards m_free
    std::condition_variable m_changed;
    uint64_t m_free;
};
