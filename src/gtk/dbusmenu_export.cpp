/*
 * Publishes the tray menu on D-Bus under the dbusmenu interface, from which a desktop's tray host
 * reads and draws it. GDBus calls the static functions; method calls go on to the object passed as
 * user data, and there to a handler picked by name. Entries are looked up in the model by number
 * on each call, and number 0 stands for the root. Whoever changes the model must then call
 * layout_changed or entries_changed, or hosts go on showing the old menu. Clicks pass through the
 * model, which turns a number into an id, and reach the callback after the caller has been
 * answered.
 */
#include "gtk/dbusmenu_export.h"

#include "gtk/mnemonic_label.h"

#include <algorithm>

namespace quillmere::platform {
namespace {

// Has to match the interface name in the XML below, which is looked up by it.
constexpr const char* kInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this text before they reach the handlers, so a signature
// changed here needs the same change in the format strings that unpack and build the values.
constexpr const char* kIntrospection = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info()
{
    // Parsed once; it lives as long as the process, as GDBus's own interface tables do.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Points into the node, so the caller frees nothing.
    return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

using Names = std::vector<std::string>;

// An empty list asks for every property, as the protocol has it. With only "label" in the list, a
// check entry is sent without its mark.
bool wanted(const Names& names, const char* name)
{
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

Names names_of(GVariant* strings)
{
    Names out;
    GVariantIter iter;
    // Borrowed from the variant through "&s"; the vector keeps copies, so the variant may be
    // released afterwards.
    const gchar* name = nullptr;
    g_variant_iter_init(&iter, strings);
    while (g_variant_iter_next(&iter, "&s", &name))
        out.emplace_back(name);
    return out;
}

// An entry's properties as dbusmenu names them; the defaults (visible, enabled) are sent too,
// since hosts differ in what they assume when a property is missing.
GVariant* properties(const TrayEntry* entry, const Names& names)
{
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    // Takes each value as a fresh floating variant. The builder sinks the ones it adds; an
    // unwanted one is sunk and released here, as it would leak otherwise.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&props, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    // Null stands for the root, which has no item behind it and says only that it has children.
    if (!entry) {
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    const auto& item = entry->item;
    add("visible", g_variant_new_boolean(TRUE));
    // Separators end here: they carry no label, state or mark.
    if (item.kind == MenuItemKind::Separator) {
        add("type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    add("type", g_variant_new_string("standard"));
    add("label", g_variant_new_string(mnemonic_label(item.label).c_str()));
    add("enabled", g_variant_new_boolean(item.enabled));
    if (item.kind == MenuItemKind::Check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        // The protocol wants a number here: 1 for marked, 0 for not.
        add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
    }
    return g_variant_builder_end(&props);
}

// (ia{sv}av): the tray menu is flat, so only the root has children.
GVariant* layout(const TrayMenuModel& model, const TrayEntry* entry, int depth, const Names& names)
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The depth counts the levels below this one, and 0 asks for none. A request with depth 1 on
    // the root lists the entries and passes 0 on to each. A negative depth means no limit: -1
    // becomes -2 for the entries and never reaches 0.
    if (!entry && depth != 0)
        for (const auto& child : model.entries())
            g_variant_builder_add(&children, "v", layout(model, &child, depth - 1, names));
    // The builder is used up by this call, and the floating properties are taken over through "@".
    return g_variant_new("(i@a{sv}av)", entry ? entry->number : 0, properties(entry, names), &children);
}

} // namespace

DbusMenuExport::DbusMenuExport(
    GDBusConnection* bus, const char* path, TrayMenuModel& model, std::function<void(const std::string& id)> on_click)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_path(path), m_model(model), m_onClick(std::move(on_click))
{
    // The third slot is the property setter, left null because the XML declares its properties
    // read-only.
    static const GDBusInterfaceVTable vtable{&DbusMenuExport::on_method, &DbusMenuExport::on_property, nullptr, {}};
    GError* error = nullptr;
    // The object is registered with a plain pointer to itself, so its address must not change
    // while the registration lasts.
    m_registration
        = g_dbus_connection_register_object(m_bus.get(), path, interface_info(), &vtable, this, nullptr, &error);
    // An id of 0 means failure. The constructor does not throw; the reason is kept as text and the
    // destructor has nothing to undo.
    if (m_registration == 0)
        m_error = error_text(GOwnedError(error).get());
}

DbusMenuExport::~DbusMenuExport()
{
    // Ends the calls into this object before its memory goes, since GDBus holds only the bare
    // pointer.
    if (m_registration != 0)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

// Tells hosts to fetch the layout again, with parent 0 for the whole menu. The revision is read at
// this moment, so the model has to be changed before the call; get_layout answers with the model's
// revision too.
void DbusMenuExport::layout_changed()
{
    (void)g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), kInterface, "LayoutUpdated",
        g_variant_new("(ui)", m_model.revision(), 0), nullptr);
}

// Announces new properties of entries whose place in the menu is unchanged. Numbers the model does
// not know are left out, and the others are sent with all their properties, so no property has to
// be listed as removed.
void DbusMenuExport::entries_changed(const std::vector<std::int32_t>& numbers)
{
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (const auto number : numbers)
        if (const auto* entry = m_model.by_number(number))
            g_variant_builder_add(&updated, "(i@a{sv})", number, properties(entry, {}));
    (void)g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), kInterface, "ItemsPropertiesUpdated",
        g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
        nullptr);
}

void DbusMenuExport::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    static_cast<DbusMenuExport*>(self)->method(method, parameters, invocation);
}

GVariant* DbusMenuExport::on_property(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer)
{
    const std::string_view property(name);
    if (property == "Version")
        return g_variant_new_uint32(3);
    if (property == "TextDirection")
        return g_variant_new_string("ltr");
    if (property == "Status")
        return g_variant_new_string("normal");
    // GDBus passes on only names from the XML, so what remains here is IconThemePath, answered
    // with an empty list.
    return g_variant_new_strv(nullptr, 0);
}

void DbusMenuExport::method(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    const std::string_view name(method);
    if (name == "GetLayout")
        return get_layout(parameters, invocation);
    if (name == "GetGroupProperties")
        return get_group_properties(parameters, invocation);
    if (name == "GetProperty")
        return get_property(parameters, invocation);
    if (name == "Event" || name == "EventGroup")
        return events(name == "EventGroup", parameters, invocation);
    // Nothing is rebuilt when the menu opens, as changes are announced by signal, so the answer is
    // the same for any id.
    if (name == "AboutToShow")
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    if (name == "AboutToShowGroup")
        return g_dbus_method_invocation_return_value(invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    g_dbus_method_invocation_return_error(
        invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

// Answers with the revision and the tree below the parent. The parent 0 is never looked up, so a
// null entry past the check means the root and not an unknown number.
void DbusMenuExport::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    std::int32_t parent = 0;
    std::int32_t depth = -1;
    GVariant* requested = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &requested);
    // Copied out before the variant is released.
    const Names names = names_of(requested);
    g_variant_unref(requested);
    const auto* entry = parent == 0 ? nullptr : m_model.by_number(parent);
    if (parent != 0 && !entry)
        return no_entry(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", m_model.revision(), layout(m_model, entry, depth, names)));
}

void DbusMenuExport::get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    GVariant* ids = nullptr;
    GVariant* requested = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &requested);
    const Names names = names_of(requested);
    std::vector<std::int32_t> numbers;
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        std::int32_t number = 0;
        g_variant_get_child(ids, i, "i", &number);
        numbers.push_back(number);
    }
    g_variant_unref(ids);
    g_variant_unref(requested);
    // No ids: every entry.
    if (numbers.empty())
        for (const auto& entry : m_model.entries())
            numbers.push_back(entry.number);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown numbers are skipped without an error. The root is let through although it has no
    // entry, and gets the root's properties.
    for (const auto number : numbers)
        if (number == 0 || m_model.by_number(number))
            g_variant_builder_add(&out, "(i@a{sv})", number, properties(m_model.by_number(number), names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
}

// Builds the property set narrowed to the one name and looks it up there, so the answer agrees
// with what the layout reports. A property the entry does not carry, such as the mark of a plain
// entry, ends in an error.
void DbusMenuExport::get_property(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    std::int32_t number = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &number, &property);
    const auto* entry = m_model.by_number(number);
    if (number != 0 && !entry)
        return no_entry(invocation, number);
    const GOwnedVariant props = take_variant(properties(entry, {property}));
    const GOwnedVariant value(g_variant_lookup_value(props.get(), property, nullptr));
    if (!value)
        return g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the entry has no property %s", property);
    // The lookup returned the value without its variant wrapper, and "(v)" wraps it again for the
    // reply.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
}

// Serves single events and groups through one local function, so both treat a click alike. Each
// way through answers the invocation exactly once, because a caller without a reply would wait
// until it times out.
void DbusMenuExport::events(bool group, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    // The ids of the entries clicked, handed on once the caller has its answer: a handler may
    // quit the shell or rebuild this menu.
    std::vector<std::string> clicked;
    // Numbers without an entry, gathered while the rest of a group is still handled. With events
    // for 2 and 99 where only 2 exists, 2 is processed and 99 is returned in idErrors.
    std::vector<std::int32_t> unknown;
    auto event = [&](std::int32_t number, const char* kind) {
        if (number != 0 && !m_model.by_number(number)) {
            unknown.push_back(number);
            return;
        }
        // Other kinds, such as hovering or opening, are accepted and ignored.
        if (std::string_view(kind) != "clicked")
            return;
        // Read before the click, which may change the mark. If an entry goes from unmarked to
        // marked, the comparison below differs and hosts are sent a toggle-state of 1.
        const bool was_checked = number != 0 && m_model.by_number(number)->item.checked;
        if (auto id = m_model.click(number)) {
            if (m_model.by_number(number)->item.checked != was_checked)
                entries_changed({number});
            clicked.push_back(std::move(*id));
        }
    };
    std::int32_t number = 0;
    const gchar* kind = nullptr;
    if (group) {
        GVariantIter* list = nullptr;
        g_variant_get(parameters, "(a(isvu))", &list);
        // The text is borrowed from the parameters; the two null places skip the event's data and
        // timestamp.
        while (g_variant_iter_next(list, "(i&svu)", &number, &kind, nullptr, nullptr))
            event(number, kind);
        // g_variant_get allocated this iterator, so it has to be freed here.
        g_variant_iter_free(list);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (const auto bad : unknown)
            g_variant_builder_add(&errors, "i", bad);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else {
        g_variant_get(parameters, "(i&svu)", &number, &kind, nullptr, nullptr);
        event(number, kind);
        // A single event has no list of errors to return, so an unknown number becomes a D-Bus
        // error.
        if (!unknown.empty())
            return no_entry(invocation, number);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Runs in the order of the events. The ids are copies, so they do not depend on the model's
    // entries still being there.
    for (const auto& id : clicked)
        m_onClick(id);
}

// Finishes the invocation, so callers must return right after it and send no other reply.
void DbusMenuExport::no_entry(GDBusMethodInvocation* invocation, std::int32_t number)
{
    g_dbus_method_invocation_return_error(
        invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the menu has no entry %d", number);
}

} // namespace quillmere::platform
