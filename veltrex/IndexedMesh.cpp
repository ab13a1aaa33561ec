/*
 * Builds a mesh's point index on its own thread and hands it out on request. The constructor
 * starts the build, Locator() and IndexSeconds() block until it is done, and the destructor waits
 * so that the thread never outlives the mesh.
 */
#include "veltrex/IndexedMesh.h"

#include <chrono>

namespace veltrex {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

IndexedMesh::IndexedMesh(std::shared_ptr<const Mesh> mesh) : mesh_(std::move(mesh)) {
    // Taken from mesh_, since the parameter has been moved from and is null by now.
    const Mesh& held = *mesh_;
    auto build = [&held] {
        const auto start = Clock::now();
        auto built = std::make_shared<Built>();
        built->locator = std::make_unique<TriangleLocator>(held);
        built->seconds = SecondsSince(start);
        return std::shared_ptr<const Built>(std::move(built));
    };
    try {
        built_ = std::async(std::launch::async, build).share();
    } catch (const std::system_error&) {
        // No thread to be had: built here and now.
        std::promise<std::shared_ptr<const Built>> now;
        now.set_value(build());
        built_ = now.get_future().share();
    }
}

IndexedMesh::~IndexedMesh() {
    // The thread refers to the mesh, which this object holds.
    if (built_.valid()) built_.wait();
}

const TriangleLocator& IndexedMesh::Locator() const {
    // Only a call that finds the index unfinished adds to waited_; later calls leave it alone.
    if (built_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const auto start = Clock::now();
        built_.wait();
        waited_.fetch_add(SecondsSince(start));
    }
    return *built_.get()->locator;
}

double IndexedMesh::IndexSeconds() const { return built_.get()->seconds; }

}  // namespace veltrex
