// The JSON of the compliance records.
#include "features/compliance/records.h"

#include "json/json.h"

namespace hv {

// Turns each compliance record into one JSON object. Every overload opens the object, writes its
// fields in declaration order under their snake_case names, and closes it again. The export's
// overload relies on the others for its nested records, so a key changed in one of them changes in
// the export file as well.
void write_json(json::Writer& w, WhatsAppConsent const& c)
{
    w.begin_object();
    json::field(w, "opted_in", c.opted_in);
    json::field(w, "opted_in_at", c.opted_in_at);
    json::field(w, "source", c.source);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppConsentLogEntry const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "user_id", e.user_id);
    json::field(w, "opted_in", e.opted_in);
    json::field(w, "source", e.source);
    json::field(w, "note", e.note);
    json::field(w, "created_at", e.created_at);
    w.end_object();
}

// The keywords go out as the one comma-separated string they are stored as, not as an array.
void write_json(json::Writer& w, WhatsAppComplianceSettings const& s)
{
    w.begin_object();
    json::field(w, "auto_unsubscribe", s.auto_unsubscribe);
    json::field(w, "unsubscribe_keywords", s.unsubscribe_keywords);
    w.end_object();
}

// The topic id can be present while the title is none, when the stored id names no existing topic.
void write_json(json::Writer& w, WhatsAppInboundRoutingSettings const& s)
{
    w.begin_object();
    json::field(w, "enabled", s.enabled);
    json::field(w, "course_id", s.course_id);
    json::field(w, "topic_id", s.topic_id);
    json::field(w, "topic_title", s.topic_title);
    json::field(w, "pending_count", s.pending_count);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppInboundMessage const& m)
{
    w.begin_object();
    json::field(w, "id", m.id);
    json::field(w, "wa_message_id", m.wa_message_id);
    json::field(w, "from_phone", m.from_phone);
    json::field(w, "from_user_id", m.from_user_id);
    json::field(w, "from_user_name", m.from_user_name);
    json::field(w, "body", m.body);
    json::field(w, "status", m.status);
    json::field(w, "routed_topic_id", m.routed_topic_id);
    json::field(w, "routed_post_id", m.routed_post_id);
    json::field(w, "received_at", m.received_at);
    w.end_object();
}

// The consent, its log and the inbound messages are written by the overloads above, and the
// outbound messages by the one belonging to their own record. The export time leads the document
// although it is filled in last.
void write_json(json::Writer& w, WhatsAppGdprExport const& e)
{
    w.begin_object();
    json::field(w, "exported_at", e.exported_at);
    json::field(w, "user_id", e.user_id);
    json::field(w, "user_name", e.user_name);
    json::field(w, "email", e.email);
    json::field(w, "phone", e.phone);
    json::field(w, "consent", e.consent);
    json::field(w, "consent_log", e.consent_log);
    json::field(w, "groups", e.groups);
    json::field(w, "outbound_messages", e.outbound_messages);
    json::field(w, "inbound_messages", e.inbound_messages);
    w.end_object();
}

} // namespace hv
