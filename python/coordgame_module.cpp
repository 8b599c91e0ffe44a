// The Python module `coordgame`: the engine's Parameters and Simulation, thin.
// Every rule and every number comes from the model; the module only converts
// Python values, words the type errors Python's way and lets long calls run
// without the interpreter's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordgame_version.h"
#include "model/measurement.h"
#include "model/memory.h"
#include "model/parameters.h"
#include "model/simulation.h"
#include "run/run_loop.h"
#include "run/sweep.h"
#include "run/table.h"
#include "run/worker_pool.h"

namespace py = pybind11;
using coordgame::Parameters;

namespace {

using coordgame::ParameterRow;

// The keywords are the parameter table's keys, in its order, which is also
// the order positional arguments take them.
std::span<const ParameterRow> Keywords() { return coordgame::ParameterTable(); }

std::string TypeName(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

std::string Text(const py::handle& value) { return py::str(value); }

// A whole number: int or anything that is one (numpy's integers), not bool.
py::int_ AsWhole(const py::handle& value, const char* name) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an integer, not " + TypeName(value));
  }
  PyObject* whole = PyNumber_Index(value.ptr());
  if (whole == nullptr) throw py::error_already_set();  // its __index__ raised
  return py::reinterpret_steal<py::int_>(whole);
}

// `value` as an int64, or empty when it lies beyond.
std::optional<std::int64_t> ToInt64(const py::int_& value) {
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) return {};
  return result;
}

// A real number: float, int or anything with a float value (numpy's
// scalars, Fraction), but not bool, str or complex.
double AsReal(const py::handle& value, const ParameterRow& row) {
  PyObject* object = value.ptr();
  if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  const bool real = !PyBool_Check(object) && !PyComplex_Check(object) &&
                    (PyIndex_Check(object) || (number != nullptr && number->nb_float != nullptr));
  if (!real) {
    throw py::type_error(std::string(row.key) + " must be a real number, not " + TypeName(value));
  }
  const double result = PyFloat_AsDouble(object);
  if (result == -1.0 && PyErr_Occurred()) {
    // An int too large for a double: out of range whatever the rule.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::value_error(row.Rule(Text(value)));
  }
  return result;
}

// Sets one parameter from a Python value. A value the rules refuse raises
// ValueError with the model's sentence, judged alone in an otherwise valid
// set so that the sentence is about this keyword.
void Set(Parameters& parameters, const ParameterRow& row, const py::handle& value) {
  Parameters alone;
  if (row.IsWhole()) {
    const py::int_ whole = AsWhole(value, row.key);
    const std::optional<std::int64_t> number = ToInt64(whole);
    if (!number || *number < INT32_MIN || *number > INT32_MAX) throw py::value_error(row.Rule(Text(whole)));
    alone.*row.whole = static_cast<std::int32_t>(*number);
  } else {
    alone.*row.real = AsReal(value, row);
  }
  if (std::string error = coordgame::ParameterError(alone); !error.empty()) {
    throw py::value_error(error);
  }
  if (row.IsWhole()) {
    parameters.*row.whole = alone.*row.whole;
  } else {
    parameters.*row.real = alone.*row.real;
  }
}

// Parameters from positional and keyword arguments, as a Python function
// with the keywords above and the model's defaults would take them.
Parameters ParametersFrom(const char* function, const py::args& args, const py::kwargs& kwargs) {
  const std::span<const ParameterRow> rows = Keywords();
  if (args.size() > rows.size()) {
    throw py::type_error(std::string(function) + "() takes at most " + std::to_string(rows.size()) +
                         " positional arguments (" + std::to_string(args.size()) + " given)");
  }
  Parameters parameters;
  std::vector<bool> given(rows.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    Set(parameters, rows[i], args[i]);
    given[i] = true;
  }
  for (const auto& [key, value] : kwargs) {
    const std::string name = py::str(key);
    const ParameterRow* row = coordgame::FindParameterKey(name);
    if (row == nullptr) {
      throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + name + "'");
    }
    const auto i = static_cast<std::size_t>(row - rows.data());
    if (given[i]) {
      throw py::type_error(std::string(function) + "() got multiple values for argument '" + name + "'");
    }
    Set(parameters, *row, value);
    given[i] = true;
  }
  return parameters;
}

// "side=420, temptation=0.5, ...": every key with its value as the tables
// write it.
std::string Arguments(const Parameters& parameters) {
  std::string text;
  for (const ParameterRow& row : Keywords()) {
    if (!text.empty()) text += ", ";
    text += row.key;
    text += '=';
    text += row.Format(parameters);
  }
  return text;
}

// One parameter's value as a Python int or float.
py::object Value(const Parameters& parameters, const ParameterRow& row) {
  if (row.IsWhole()) return py::int_(parameters.*row.whole);
  return py::float_(parameters.*row.real);
}

std::string Repr(const Parameters& parameters) { return "Parameters(" + Arguments(parameters) + ")"; }

// MemoryError with the runner's sentence for a lattice that does not fit.
[[noreturn]] void NoMemoryFor(std::int32_t side) {
  PyErr_SetString(PyExc_MemoryError, coordgame::NoMemoryForLattice(side).c_str());
  throw py::error_already_set();
}

// A whole number of at least `least` for the argument `name`.
std::int64_t Count(const py::handle& value, const char* name, std::int64_t least) {
  const std::optional<std::int64_t> count = ToInt64(AsWhole(value, name));
  if (!count || *count < least) {
    throw py::value_error(std::string(name) + " is " + Text(value) +
                          "; it must be a whole number of at least " + std::to_string(least));
  }
  return *count;
}

// Pending signals are looked at this often while the engine runs: Ctrl-C
// raises KeyboardInterrupt soon after it arrives, and the lock is taken at
// most this often.
constexpr auto CheckInterval = std::chrono::milliseconds(20);

// A simulation built and at step 0, with the guard that keeps two threads from
// stepping it at once.
class PySimulation {
 public:
  explicit PySimulation(const Parameters& parameters) {
    // Refused before the lattice is allocated: with Linux's overcommit an
    // allocation beyond the memory there would succeed and the process be
    // killed while the lattice is filled.
    const std::int64_t available = coordgame::MemoryAvailable();
    if (available >= 0 && coordgame::SimulationBytes(parameters.side) > available) {
      NoMemoryFor(parameters.side);
    }
    try {
      simulation_ = std::make_unique<coordgame::Simulation>(parameters);
    } catch (const std::bad_alloc&) {
      NoMemoryFor(parameters.side);
    }
    py::gil_scoped_release release;
    simulation_->BuildInitialState();
  }

  // n whole steps; see Advance.
  void Step(const py::handle& n) {
    const std::int64_t count = StepCount(n, "n");
    coordgame::RecordPlan plan;
    Advance(count, plan, [](std::int64_t, std::int64_t, std::int64_t) {});
  }

  // `steps` whole steps with a row of the runner's series table (header
  // first) for the current step, for every step a multiple of `every` and for
  // the last; see Advance.
  std::string Run(const py::handle& steps, const py::handle& every) {
    const std::int64_t count = StepCount(steps, "steps");
    coordgame::RecordPlan plan;
    plan.rows = true;
    plan.every = Count(every, "every", 1);
    std::string table(coordgame::SeriesHeader());
    Advance(count, plan, [&table](std::int64_t step, std::int64_t cSites, std::int64_t sites) {
      table += coordgame::SeriesRow("", step, cSites, sites);
    });
    return table;
  }

  // The cells as a read-only array over the engine's own memory; it keeps
  // this simulation alive.
  py::array Cells(const py::object& self) const {
    const auto side = static_cast<py::ssize_t>(simulation_->Side());
    py::array cells(py::dtype::of<std::int16_t>(), {side, side},
                    {side * py::ssize_t{sizeof(std::int16_t)}, py::ssize_t{sizeof(std::int16_t)}},
                    simulation_->Cells(), self);
    cells.attr("setflags")(py::arg("write") = false);
    return cells;
  }

  const coordgame::Simulation& Get() const { return *simulation_; }

 private:
  // The run loop's hooks for the module: rows to a function, and a stop when
  // a signal handler raised (its exception is left set for the caller).
  template <typename RowFunction>
  class Hooks : public coordgame::RunHooks {
   public:
    explicit Hooks(RowFunction& row) : row_(row) {}
    bool Row(std::int64_t step, std::int64_t cSites, std::int64_t sites) override {
      row_(step, cSites, sites);
      return true;
    }
    // One clock read a step (a step of the default lattice takes about a
    // millisecond) keeps the lock and the signal check off the loop.
    bool StopRequested() override {
      const auto now = Clock::now();
      if (now - checked_ < CheckInterval) return false;
      checked_ = now;
      py::gil_scoped_acquire acquire;
      interrupted = PyErr_CheckSignals() != 0;
      return interrupted;
    }
    bool interrupted = false;

   private:
    using Clock = std::chrono::steady_clock;
    RowFunction& row_;
    Clock::time_point checked_ = Clock::now();
  };

  // A number of steps to go on by for the argument `name`: a whole number
  // of at least 0 whose last step a 64-bit count still holds (the run loop
  // runs to StepsDone() + count).
  std::int64_t StepCount(const py::handle& value, const char* name) const {
    const std::int64_t count = Count(value, name, 0);
    const std::int64_t done = simulation_->StepsDone();
    if (count > std::numeric_limits<std::int64_t>::max() - done) {
      throw py::value_error(std::string(name) + " is " + std::to_string(count) + "; after step " +
                            std::to_string(done) + " it can be at most " +
                            std::to_string(std::numeric_limits<std::int64_t>::max() - done));
    }
    return count;
  }

  // `count` whole steps through the run loop, recording as `plan` says,
  // without the interpreter's lock.
  template <typename RowFunction>
  void Advance(std::int64_t count, coordgame::RecordPlan& plan, RowFunction row) {
    Busy busy(*this);
    Hooks<RowFunction> hooks(row);
    {
      py::gil_scoped_release release;
      plan.steps = simulation_->StepsDone() + count;
      coordgame::RunSteps(*simulation_, plan, hooks);
    }
    if (hooks.interrupted) throw py::error_already_set();
  }

  class Busy {
   public:
    explicit Busy(PySimulation& owner) : owner_(owner) {
      if (owner_.busy_.exchange(true)) {
        throw std::runtime_error("this Simulation is already stepping in another thread");
      }
    }
    ~Busy() { owner_.busy_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    PySimulation& owner_;
  };

  std::unique_ptr<coordgame::Simulation> simulation_;
  std::atomic<bool> busy_ = false;
};


// The values one keyword of sweep() takes: a scalar, or a list, tuple, numpy
// array or other iterable of them, each checked as Parameters checks it.
std::vector<double> AxisValues(const ParameterRow& row, const py::handle& value) {
  std::vector<py::object> items;
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
      !py::isinstance<py::iterable>(value)) {
    items.push_back(py::reinterpret_borrow<py::object>(value));
  } else {
    for (const py::handle item : py::iter(value)) items.push_back(py::reinterpret_borrow<py::object>(item));
    if (items.empty()) throw py::value_error(std::string(row.key) + " lists no value; it needs at least one");
  }
  std::vector<double> values;
  for (const py::object& item : items) {
    Parameters parameters;
    Set(parameters, row, item);
    values.push_back(row.Get(parameters));
  }
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
    Parameters parameters;
    row.Set(parameters, *twice);
    throw py::value_error(std::string(row.key) + " lists " + row.Format(parameters) +
                          " twice; the same parameters twice would count one result twice");
  }
  return values;
}

// The CPUs this process may run on.
int UsableCpus() {
  cpu_set_t usable;
  return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
}

// A sweep's two tables as text, the long table and the summary, each run's
// rows in run order.
struct SweepTables {
  std::string table, summary;
  // The runner's warning for each measured run that is not converged, "run
  // N: ..." in run order; empty when every run is.
  std::vector<std::string> warnings;
};

// sweep(): the runs of the axes' product on the run layer's worker threads,
// each the run layer's run of a sweep, as coordgame-batch runs them.
SweepTables Sweep(const py::args& args, const py::kwargs& kwargs) {
  if (!args.empty()) throw py::type_error("sweep() takes keyword arguments only");
  coordgame::SweepAxes axes;
  std::optional<std::int64_t> steps;
  std::int64_t jobs = UsableCpus();
  coordgame::RecordPlan plan;
  plan.rows = true;
  bool measure = false;
  for (const auto& [key, value] : kwargs) {
    const std::string name = py::str(key);
    // None for the optional ones is their default, as the signature shows.
    if (value.is_none() && (name == "jobs" || name == "measure_from" || name == "measure_every")) continue;
    if (const ParameterRow* row = coordgame::FindParameterKey(name)) {
      axes.values[static_cast<std::size_t>(row - Keywords().data())] = AxisValues(*row, value);
    } else if (name == "steps") {
      steps = Count(value, "steps", 0);
    } else if (name == "every") {
      plan.every = Count(value, "every", 1);
    } else if (name == "jobs") {
      jobs = std::min<std::int64_t>(Count(value, "jobs", 1), 4096);
    } else if (name == "measure_from") {
      plan.window.from = Count(value, "measure_from", 0);
      measure = true;
    } else if (name == "measure_every") {
      plan.window.every = Count(value, "measure_every", 1);
      measure = true;
    } else {
      throw py::type_error("sweep() got an unexpected keyword argument '" + name + "'");
    }
  }
  if (!steps) throw py::type_error("sweep() missing required keyword argument 'steps'");
  plan.steps = *steps;
  if (measure) {
    const std::string error =
        coordgame::MeasurementWindowError(plan.window, plan.steps, {"measure_from", "measure_every", "steps"});
    if (!error.empty()) throw py::value_error(error);
  }
  const std::int64_t runs = coordgame::RunCount(axes);
  if (runs > coordgame::MaxRuns) {
    throw py::value_error("the sweep has more than 2**53 runs; give fewer values");
  }
  const std::vector<double>& sides = axes.Of(coordgame::ParameterField::Side);
  const auto side = static_cast<std::int32_t>(*std::max_element(sides.begin(), sides.end()));
  const std::int64_t together = std::min(jobs, runs);
  if (const std::string shortfall = coordgame::MemoryShortfall(
          "side " + std::to_string(side) + " with " + std::to_string(together) + " runs at once",
          together * coordgame::SimulationBytes(side), coordgame::MemoryAvailable());
      !shortfall.empty()) {
    PyErr_SetString(PyExc_MemoryError, (shortfall + "; give fewer jobs").c_str());
    throw py::error_already_set();
  }

  // The runner's identity of the same sweep, unsharded, so that the tables
  // are its tables column for column.
  const std::string identity =
      coordgame::SweepIdentity(axes, plan.steps, plan.every, measure ? &plan.window : nullptr, 1);
  std::vector<std::string> rows(static_cast<std::size_t>(runs)), lines(static_cast<std::size_t>(runs)),
      warnings(static_cast<std::size_t>(runs));
  std::int64_t next = 0;
  std::atomic<bool> cancel = false;
  bool interrupted = false;
  std::string noMemory;
  {
    py::gil_scoped_release release;
    coordgame::RunOnWorkers(
        static_cast<int>(together), [&] { return next < runs ? next++ : -1; },
        [&](int, std::int64_t run) -> std::function<void()> {
          coordgame::RunOutcome outcome;
          outcome.run = run;
          outcome.parameters = coordgame::RunParameters(axes, run);
          std::unique_ptr<coordgame::Simulation> simulation;
          try {
            simulation = std::make_unique<coordgame::Simulation>(outcome.parameters);
          } catch (const std::bad_alloc&) {
            return [&noMemory, &cancel, run, side = outcome.parameters.side] {
              noMemory = "run " + std::to_string(run) + ": a lattice of side " + std::to_string(side) +
                         " does not fit in memory";
              cancel = true;
            };
          }
          std::string text;
          coordgame::SweepRunHooks hooks(outcome, text, coordgame::RunFields(run, outcome.parameters),
                                         "," + identity, cancel);
          if (coordgame::RunOfSweep(*simulation, plan, measure, outcome, hooks) != coordgame::RunEnd::Complete) {
            return {};
          }
          std::string warning;
          if (outcome.measured) warning = coordgame::ConvergenceWarning(*outcome.measured);
          return [&rows, &lines, &warnings, run, text = std::move(text),
                  line = coordgame::SummaryLine(outcome, runs, identity), warning = std::move(warning)]() mutable {
            rows[static_cast<std::size_t>(run)] = std::move(text);
            lines[static_cast<std::size_t>(run)] = std::move(line);
            if (!warning.empty()) warnings[static_cast<std::size_t>(run)] = "run " + std::to_string(run) + ": " + warning;
          };
        },
        [&](bool) {
          py::gil_scoped_acquire acquire;
          if (!interrupted && PyErr_CheckSignals() != 0) {
            interrupted = true;
            cancel = true;
          }
        },
        cancel, static_cast<int>(CheckInterval.count()));
  }
  if (interrupted) throw py::error_already_set();
  if (!noMemory.empty()) {
    PyErr_SetString(PyExc_MemoryError, noMemory.c_str());
    throw py::error_already_set();
  }
  SweepTables tables{std::string(coordgame::LongHeader()),
                     std::string(measure ? coordgame::MeasuredSummaryHeader() : coordgame::SummaryHeader()),
                     {}};
  for (const std::string& text : rows) tables.table += text;
  for (const std::string& line : lines) tables.summary += line;
  for (std::string& warning : warnings) {
    if (!warning.empty()) tables.warnings.push_back(std::move(warning));
  }
  return tables;
}

// A table's text as pandas reads it from the runner's file.
py::object ReadTable(const std::string& text) {
  return py::module_::import("pandas").attr("read_csv")(py::module_::import("io").attr("StringIO")(text));
}

}  // namespace

PYBIND11_MODULE(coordgame, m) {
  // Every docstring below begins with its own signature, keywords and
  // defaults as Python shows them.
  py::options options;
  options.disable_function_signatures();

  m.doc() =
      "The coordination game with Glauber dynamics on a periodic lattice, exactly as\n"
      "coordgame-batch runs it: the same parameters give the same lattice, bit for\n"
      "bit.\n\n"
      "    >>> import coordgame\n"
      "    >>> sim = coordgame.Simulation(temptation=0.6)\n"
      "    >>> sim.step(100)\n"
      "    >>> sim.c_fraction, sim.cells.shape\n";
  m.attr("__version__") = coordgame::kVersion;

  const Parameters defaults;
  std::string parametersDoc = "Parameters(" + Arguments(defaults) + ")\n\n";
  for (const ParameterRow& row : Keywords()) parametersDoc += std::string(row.key) + ": " + row.help + ".\n";
  py::class_<Parameters>(m, "Parameters",
                         "One parameter set of the game. Every value is checked when it is set: a\n"
                         "value of the wrong type raises TypeError, one outside the model's range\n"
                         "ValueError with the sentence coordgame-batch prints.")
      .def(py::init([](const py::args& args, const py::kwargs& kwargs) {
             return ParametersFrom("Parameters", args, kwargs);
           }),
           parametersDoc.c_str())
      .def("__repr__", &Repr)
      // Another type is not equal (Python asks the other side, then compares
      // identity) rather than a TypeError.
      .def("__eq__",
           [](const Parameters& a, const py::object& b) -> py::object {
             if (!py::isinstance<Parameters>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a == b.cast<const Parameters&>());
           })
      .def(py::pickle(
          [](const Parameters& p) {
            py::list values;
            for (const ParameterRow& row : Keywords()) values.append(Value(p, row));
            return py::tuple(values);
          },
          [](const py::tuple& state) { return ParametersFrom("Parameters", py::args(state), py::kwargs()); }));
  auto parametersClass = py::reinterpret_borrow<py::object>(m.attr("Parameters"));
  for (const ParameterRow& row : Keywords()) {
    const auto get = py::cpp_function([&row](const Parameters& p) { return Value(p, row); });
    const auto set = py::cpp_function([&row](Parameters& p, const py::handle& value) { Set(p, row, value); });
    parametersClass.attr(row.key) = py::module_::import("builtins").attr("property")(
        get, set, py::none(), std::string(row.key) + ": " + row.help + ". Checked when set.");
  }
  // Hash-free, as a mutable value should be.
  parametersClass.attr("__hash__") = py::none();

  m.def(
      "sweep",
      [](const py::args& args, const py::kwargs& kwargs) {
        const SweepTables tables = Sweep(args, kwargs);
        py::object table = ReadTable(tables.table), summary = ReadTable(tables.summary);
        // One warning for the whole sweep, not one per run: the summary's
        // `converged` column says which runs; the first run's reason stands
        // for the rest, as their windows are alike.
        if (!tables.warnings.empty()) {
          const std::string text =
              std::to_string(tables.warnings.size()) + " of " + std::to_string(py::len(summary)) +
              " runs are not converged (the summary's converged column says which); " + tables.warnings.front();
          if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
        }
        return py::make_tuple(table, summary);
      },
      ("sweep(*, " + Arguments(defaults) +
       ", steps, every=1, jobs=None, measure_from=None, measure_every=None)\n\n"
       "Runs every combination of the parameters' values, as coordgame-batch runs a\n"
       "sweep, and returns (table, summary), two pandas DataFrames with exactly the\n"
       "columns and values of its --csv long table and its --summary, rows in run\n"
       "order. Each parameter takes a value or a list, tuple, numpy array or other\n"
       "iterable of distinct values (default: its default); runs are numbered with\n"
       "the last parameter (seed) varying fastest, as the runner numbers them.\n\n"
       "steps: the steps of every run. every: the table's rows are step 0, every\n"
       "multiple of `every` and the last. jobs: runs at once on threads of their own\n"
       "(default: every CPU this process may use). measure_from, measure_every: when\n"
       "either is given, every run is measured from step measure_from (default 0)\n"
       "every measure_every steps (default 1) and the summary gains the\n"
       "measurement's columns, as with --measure-from and --measure-every; a\n"
       "RuntimeWarning says how many runs are not converged, whose error bars are\n"
       "then lower bounds.\n\n"
       "Runs without holding the interpreter's lock; Ctrl-C raises KeyboardInterrupt\n"
       "within a fraction of a second, the runs dropped. Raises MemoryError before\n"
       "any run when jobs lattices of the largest side do not fit in memory.")
          .c_str());

  py::class_<PySimulation>(
      m, "Simulation",
      "One simulation: the lattice, the generator and the step counter. A new\n"
      "simulation stands at step 0 with the initial lattice built; step() advances\n"
      "it by whole Monte Carlo steps of side * side updates each.")
      .def(py::init([](const py::args& args, const py::kwargs& kwargs) {
             // A Parameters, alone: positional or as parameters=.
             if (kwargs.contains("parameters")) {
               const py::object given = kwargs["parameters"];
               if (!args.empty() || kwargs.size() > 1) {
                 throw py::type_error("Simulation() takes parameters= alone, with no other argument");
               }
               if (!py::isinstance<Parameters>(given)) {
                 throw py::type_error("parameters must be a Parameters, not " + TypeName(given));
               }
               return std::make_unique<PySimulation>(given.cast<const Parameters&>());
             }
             if (args.size() == 1 && py::isinstance<Parameters>(args[0])) {
               if (!kwargs.empty()) {
                 throw py::type_error(
                     "Simulation() takes a Parameters or keyword arguments, not both");
               }
               return std::make_unique<PySimulation>(args[0].cast<const Parameters&>());
             }
             return std::make_unique<PySimulation>(ParametersFrom("Simulation", args, kwargs));
           }),
           ("Simulation(parameters=Parameters())\nSimulation(" + Arguments(defaults) +
            ")\n\n"
            "A simulation of the given parameters (see help(coordgame.Parameters)) at step\n"
            "0. Raises MemoryError before allocating a lattice that does not fit in memory.")
               .c_str())
      .def(
          "step", [](PySimulation& s, const py::handle& n) { s.Step(n); }, py::arg("n") = 1,
          "step(n=1)\n\n"
          "Performs n whole Monte Carlo steps (n >= 0), without holding the interpreter's\n"
          "lock. Ctrl-C raises KeyboardInterrupt at the end of the step in progress;\n"
          "steps_done then counts the steps that were done.")
      .def(
          "run",
          [](PySimulation& s, const py::handle& steps, const py::handle& every) {
            return ReadTable(s.Run(steps, every));
          },
          py::arg("steps"), py::arg("every") = 1,
          "run(steps, every=1)\n\n"
          "Performs `steps` whole steps like step() and returns a pandas DataFrame with\n"
          "coordgame-batch's columns step, c_sites, c_fraction and its rows: the current\n"
          "step, every step that is a multiple of `every`, and the last. For a new\n"
          "simulation it is the table `coordgame-batch --steps STEPS --every EVERY --csv`\n"
          "writes, read with pandas.read_csv. Ctrl-C raises KeyboardInterrupt as in\n"
          "step(), and the rows are dropped.")
      .def_property_readonly(
          "parameters", [](const PySimulation& s) { return s.Get().GetParameters(); },
          "parameters: a copy of the simulation's Parameters.")
      .def_property_readonly(
          "side", [](const PySimulation& s) { return s.Get().Side(); }, "side: the lattice's side L.")
      .def_property_readonly(
          "steps_done", [](const PySimulation& s) { return s.Get().StepsDone(); },
          "steps_done: the whole steps done since step 0.")
      .def_property_readonly(
          "c_sites", [](const PySimulation& s) { return s.Get().CSites(); },
          "c_sites: the number of sites that play C.")
      .def_property_readonly(
          "c_fraction",
          [](const PySimulation& s) {
            return static_cast<double>(s.Get().CSites()) / static_cast<double>(s.Get().Sites());
          },
          "c_fraction: c_sites / side**2, as coordgame-batch writes it.")
      .def_property_readonly(
          "draw_counter", [](const PySimulation& s) { return s.Get().DrawCounter(); },
          "draw_counter: the generator's counter, the draws taken so far modulo 2**32.")
      .def_property_readonly(
          "cells", [](const py::object& self) { return self.cast<const PySimulation&>().Cells(self); },
          "cells: the lattice as a read-only numpy array of int16, shape (side, side),\n"
          "indexed [x, y], 1 for C and 0 for D. A view, not a copy: it shows the\n"
          "engine's memory and follows later steps; copy it (cells.copy()) to keep a\n"
          "picture.")
      .def("__repr__", [](const PySimulation& s) {
        return "<coordgame.Simulation " + Repr(s.Get().GetParameters()).substr(10) +
               " at step " + std::to_string(s.Get().StepsDone()) + ">";
      });
}
