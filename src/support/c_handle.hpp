#pragma once

// A std::unique_ptr for an object of a C library, released by that library's own function:
//
//   support::CHandle<X509, X509_free> cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));

#include <memory>

namespace brindlecove::support {

template <class T, void (*Free)(T*)>
struct CFree {
    void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using CHandle = std::unique_ptr<T, CFree<T, Free>>;

}  // namespace brindlecove::support
