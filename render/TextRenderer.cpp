#include "TextRenderer.h"

CTextRenderer::CTextRenderer() : m_pTextObject(nullptr) {
    InitTextEngine();
    m_pTextObject = NewTextObject();
}

CTextRenderer::~CTextRenderer() {
    if (m_pTextObject) {
        DeleteTextObject(m_pTextObject);
        m_pTextObject = nullptr;
    }
    DeInitTextEngine();
}

void* CTextRenderer::DeletingDestructor(unsigned int flags) {
    this->~CTextRenderer();
    if (flags & 1) {
        ::operator delete(this);
    }
    return this;
}

FwHandle CTextRenderer::Render(const TextSettings*, int, int, int, int) { return nullptr; }
