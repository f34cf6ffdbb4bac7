#include "app/busy_pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace quillmoor {

namespace {

// How many busy pointers are in force now (commands do not nest, but a box may run one).
int busy_pointers = 0;

void push_busy() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

} // namespace

BusyPointer::BusyPointer() {
    push_busy();
    ++busy_pointers;
}

BusyPointer::~BusyPointer() {
    --busy_pointers;
    QGuiApplication::restoreOverrideCursor();
}

OrdinaryPointer::OrdinaryPointer() : lifted_(busy_pointers) {
    for (int i = 0; i < lifted_; ++i) {
        QGuiApplication::restoreOverrideCursor();
    }
    busy_pointers -= lifted_;
}

OrdinaryPointer::~OrdinaryPointer() {
    for (int i = 0; i < lifted_; ++i) {
        push_busy();
    }
    busy_pointers += lifted_;
}

} // namespace quillmoor
