#pragma once
// The solver package's automation interface, as the front end sees it.
//
// Objects are shared, reference-counted handles (std::shared_ptr); releasing a
// handle is dropping it. Every operation runs synchronously and either returns
// its answer or throws AutomationError. Asking an object for another of its
// interfaces is QueryInterface<T>, which throws when the object does not offer
// it. The application object is made by CreateObject from a registered class
// name, so that another package can be put behind this header without touching
// the front end.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace automation {

// Fixed error numbers, one per kind of failure (documented in the README).
enum ErrorNumber : std::int32_t {
    kErrClassNotRegistered = 1001,  // CreateObject: no class of that name
    kErrNoInterface = 1002,         // QueryInterface: interface not offered
    kErrInvalidArgument = 1003,     // an argument of the wrong kind or value
    kErrProblemNotFound = 1101,     // Problems.Item: no such problem file
    kErrProblemFile = 1102,         // the problem file has a bad line
    kErrItemNotFound = 1201,        // Items.Item: no label of that name
    kErrModelFile = 1301,           // the model file cannot be read
    kErrNotReady = 1401,            // an operation needs a step that has not run
    kErrPointOutside = 1501,        // LocalValues: the point is in no meshed block
    kErrInternal = 1901,            // anything else inside the package
};

// An error of a fixed number and a description: the base of the package's
// errors and of those of a program that uses it, so that a caller takes
// both in one place.
class NumberedError : public std::runtime_error {
  public:
    NumberedError(std::int32_t number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    std::int32_t Number() const { return number_; }
    std::string Description() const { return what(); }

  private:
    std::int32_t number_;
};

// An error that the package reports.
class AutomationError : public NumberedError {
  public:
    using NumberedError::NumberedError;
};

// Base of every automation object.
class Object {
  public:
    virtual ~Object() = default;
};
using ObjectRef = std::shared_ptr<Object>;

template <class T>
std::shared_ptr<T> QueryInterface(const std::shared_ptr<Object>& object) {
    if (!object) throw AutomationError(kErrNoInterface, "No object to ask for an interface");
    auto answer = std::dynamic_pointer_cast<T>(object);
    if (!answer) throw AutomationError(kErrNoInterface, "The object does not offer that interface");
    return answer;
}

// The argument of SolverProblems::Item.
using Variant = std::variant<std::monostate, std::int32_t, double, std::string>;

class SolverPoint : public virtual Object {
  public:
    virtual double X() = 0;
    virtual double Y() = 0;
};
using SolverPointRef = std::shared_ptr<SolverPoint>;

class SolverLocalValues : public virtual Object {
  public:
    virtual double ScalarValue() = 0;
    // A new point whose X and Y are the vector's two components.
    virtual SolverPointRef VectorValue() = 0;
};

class SolverResult : public virtual Object {
  public:
    virtual std::shared_ptr<SolverLocalValues> LocalValues(const SolverPointRef& point) = 0;
};

// The values at the nodes of the solved mesh, by a node's index in the mesh's
// node order (the order of the converter's node table). Offered by the result
// object where the package tells them. A node's printed coordinates may round
// several nodes to one point; its index never does.
class SolverNodeResult : public virtual Object {
  public:
    // The number of nodes of the solved mesh.
    virtual std::int32_t NodeCount() = 0;
    // kErrInvalidArgument for an index outside 0 .. NodeCount() - 1.
    virtual std::shared_ptr<SolverLocalValues> NodeValues(std::int32_t node) = 0;
};

// The heat balance of the solution, per unit thickness: the heat entering
// the body through each boundary label (fixed temperatures, flux,
// convection) and from the sources, from the solved equations themselves,
// so that the heats sum to zero up to rounding. Offered by the result object
// where the package tells it.
class SolverHeatBalance : public virtual Object {
  public:
    // The labels, in the model's label order; kErrInvalidArgument for an
    // index outside 0 .. LabelCount() - 1.
    virtual std::int32_t LabelCount() = 0;
    virtual std::string LabelName(std::int32_t index) = 0;
    virtual double LabelHeatIn(std::int32_t index) = 0;
    // The heat of the blocks' sources and of point sources.
    virtual double SourceHeat() = 0;
    virtual double PointSourceHeat() = 0;
};

class SolverModelItem : public virtual Object {
  public:
    virtual void SetValue(double value) = 0;
};

class SolverModelItems : public virtual Object {
  public:
    virtual void BeginChange(std::int32_t flags) = 0;
    virtual std::shared_ptr<SolverModelItem> Item(const std::string& name, const std::string& a,
                                                  const std::string& b) = 0;
    virtual void EndChange(std::int32_t a, std::int32_t b) = 0;
};

class SolverModel : public virtual Object {
  public:
    virtual std::shared_ptr<SolverModelItems> Items() = 0;
};

// What the first step of a problem built: the mesh that the second step
// solves on, and the model file it was read from. Offered by the report
// object of RunFirstStep where the package tells it.
class SolverMeshReport : public virtual Object {
  public:
    virtual std::int32_t Nodes() const = 0;
    virtual std::int32_t Triangles() const = 0;
    virtual std::int32_t Segments() const = 0;
    // The path of the model file whose mesh was built.
    virtual std::string ModelFile() const = 0;
};

class SolverProblem : public virtual Object {
  public:
    virtual void Attach() = 0;
    virtual ObjectRef GetModel() = 0;  // offers SolverModel
    // Directory of the problem's files, absolute, without a trailing slash.
    virtual std::string Directory() = 0;
    virtual bool FirstStepPending() = 0;
    virtual bool SecondStepPending() = 0;
    virtual ObjectRef RunFirstStep(std::int32_t flags) = 0;  // a report object (SolverMeshReport)
    virtual void RunSecondStep() = 0;
    virtual ObjectRef Results() = 0;  // nullptr, or an object offering SolverResult
};

// Why the last solve of a problem gave no results, where the package tells
// it. Offered by the problem object.
class SolverUnsolvedReason : public virtual Object {
  public:
    // Empty when the last solve gave results, or when the package does not know.
    virtual std::string UnsolvedReason() = 0;
};

class SolverProblems : public virtual Object {
  public:
    virtual ObjectRef Item(const Variant& which) = 0;  // offers SolverProblem
};

class SolverApplication : public virtual Object {
  public:
    virtual std::shared_ptr<SolverProblems> Problems() = 0;
    virtual SolverPointRef MakePoint(double x, double y) = 0;
};

// Class registry. The built-in stand-in package registers itself under
// kApplicationClass; tests register fakes under names of their own or replace
// the default registration.
inline constexpr const char* kApplicationClass = "Veltrex.Application";
using ClassFactory = std::function<ObjectRef()>;
void RegisterClass(const std::string& className, ClassFactory factory);
void UnregisterClass(const std::string& className);
// Throws kErrClassNotRegistered when nothing is registered under the name.
ObjectRef CreateObject(const std::string& className);

}  // namespace automation
