/*
 * Pins the protobuf messages to their exact form on the wire. Some tests compare serialized bytes
 * written out by hand or feed such bytes to the parser, including broken ones; others walk the
 * descriptors to fix field numbers, wire types, declaration order and enum values. A change to a
 * field's number or type alters the bytes, so it shows up here even when all callers still
 * compile. The last tests fill each listed message through reflection and read the tags back from
 * its bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/schemas.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Takes unsigned values because ones above 0x7F, such as 0xAC, would be a narrowing error in a
// braced list of signed char.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(WireSchemaTest, PushReqGoldenBytes) {
  syn::PushReq req;
  req.set_user_id(7);
  // A tag is the field number times 8 plus the wire type: 0x08 is field 1 as a varint, and 0x10
  // below is field 2.
  EXPECT_EQ(req.SerializeAsString(), bytes({0x08, 0x07}));
  req.set_time(300);
  // A varint holds seven bits per byte, lowest first, with the top bit set while more follow: 300
  // is 2 * 128 + 44, so 0x2C with the top bit gives 0xAC, then 0x02.
  EXPECT_EQ(req.SerializeAsString(), bytes({0x08, 0x07, 0x10, 0xAC, 0x02}));
}

TEST(WireSchemaTest, MsgRsqAckGoldenBytes) {
  msg::MsgRsqAck ack;
  ack.set_user_id(5);
  ack.set_msg_id(1);
  // Tag 0x11 is field 2 with wire type 1, so the id takes eight bytes, lowest first, however small
  // it is.
  EXPECT_EQ(ack.SerializeAsString(), bytes({0x08, 0x05, 0x11, 0x01, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(WireSchemaTest, RepeatedNumbersArePackedAndUnpackedFormIsRead) {
  msg::Msg m;
  m.add_file_unrecv_list(3);
  m.add_file_unrecv_list(300);
  // Packed form: tag 0x32 is field 6 with a length, here 3 bytes, holding 3 and then the two bytes
  // of 300.
  EXPECT_EQ(m.SerializeAsString(), bytes({0x32, 0x03, 0x03, 0xAC, 0x02}));

  msg::Msg unpacked;
  // The same field with tag 0x30, one varint per value. A parser has to accept both forms,
  // whichever one it writes itself.
  ASSERT_TRUE(unpacked.ParseFromString(bytes({0x30, 0x03, 0x30, 0xAC, 0x02})));
  ASSERT_EQ(unpacked.file_unrecv_list_size(), 2);
  EXPECT_EQ(unpacked.file_unrecv_list(0), 3u);
  EXPECT_EQ(unpacked.file_unrecv_list(1), 300u);

  group::GroupInfo packed;
  ASSERT_TRUE(packed.ParseFromString(bytes({0x4A, 0x02, 0x05, 0x06})));
  group::GroupInfo oneByOne;
  ASSERT_TRUE(oneByOne.ParseFromString(bytes({0x48, 0x05, 0x48, 0x06})));
  // Both inputs hold 5 and 6, so they must end up as the same message and be written alike.
  EXPECT_EQ(packed.SerializeAsString(), oneByOne.SerializeAsString());
}

TEST(WireSchemaTest, ZeroFieldsAreNotWritten) {
  msg::MsgRead read;
  read.set_session("5_p2p");
  read.set_max_msg_id(9);
  const std::string wire = read.SerializeAsString();
  // 0x10 would be the tag of field 2. No other byte of this message has that value, so a plain
  // search is enough.
  EXPECT_EQ(wire.find('\x10'), std::string::npos) << "reader_id 0 must not be on the wire";

  msg::MsgSend noBody;
  noBody.set_session("5_p2p");
  noBody.set_type(MT_TEXT);
  // The literal is split because "\x05" directly before "5_p2p" would read the 5 as another hex
  // digit. The length 9 counts two bytes of tag and length, five of text and two for the type.
  EXPECT_EQ(noBody.SerializeAsString(), std::string("\x0A\x05" "5_p2p" "\x10\x01", 9));

  syn::SynReq syn;
  syn.set_session("5_p2p");
  syn.set_syn_type(ST_FORWARD);
  syn.set_user_id(7);
  syn.set_count(100);
  syn.set_handle(0);
  // Neither the type nor the handle appears: ST_FORWARD is 0, and a zero is not written even when
  // it was set explicitly. What remains is the session, user 7 and count 100 (0x64).
  EXPECT_EQ(syn.SerializeAsString(), std::string("\x0A\x05" "5_p2p" "\x18\x07\x28\x64", 11));

  EXPECT_EQ(login::LoginRsp().SerializeAsString(), "");
  EXPECT_EQ(syn::NewSession().SerializeAsString(), "");
  EXPECT_EQ(org::Dept().SerializeAsString(), "");
}

TEST(WireSchemaTest, EmptyBodiesReadAsZero) {
  login::LoginRsp rsp;
  ASSERT_TRUE(rsp.ParseFromString(""));
  // An empty reply reads as a failed login. For the address reply below zero means success
  // instead, so there the type alone does not tell an empty body from a real answer; the empty ip
  // and port 0 do.
  EXPECT_EQ(rsp.type(), LT_FAILURE);
  login::LoginAddrRsp addr;
  ASSERT_TRUE(addr.ParseFromString(""));
  EXPECT_EQ(addr.type(), LAT_SUCCEED);
  EXPECT_EQ(addr.ip(), "");
  EXPECT_EQ(addr.port(), 0u);
  msg::MsgRecv recv;
  ASSERT_TRUE(recv.ParseFromString(bytes({0x0A, 0x03, '1', '_', 'x'})));
  // Sub-messages do record whether they were present. Reading an absent one gives the default
  // instance, so id() is 0 and not an error.
  EXPECT_FALSE(recv.has_msg());
  EXPECT_EQ(recv.msg().id(), 0u);
}

TEST(WireSchemaTest, LoginReqCarriesDoubleVersionAndClientEight) {
  login::LoginReq req;
  req.set_uid(1);
  req.set_version(20220401.0);
  req.set_client(CT_WINDOWS);
  const std::string wire = req.SerializeAsString();
  // Two bytes for the uid, nine for the version as a tag and an eight-byte double, two for the
  // client. The unset field 2 is left out, so the version's tag is at offset 2 and the client's at
  // 11.
  ASSERT_EQ(wire.size(), 2u + 9u + 2u);
  EXPECT_EQ(static_cast<unsigned char>(wire[2]), 0x19);
  EXPECT_EQ(wire.substr(11), bytes({0x20, 0x08}));
}

TEST(WireSchemaTest, EnumsAreOpen) {
  group::OptionRsp rsp;
  ASSERT_TRUE(rsp.ParseFromString(bytes({0x10, 0x07})));
  // With open enums a number needs no declared name to be stored, so 7 comes back as it was sent
  // and is written again unchanged.
  EXPECT_EQ(static_cast<int>(rsp.option()), 7);
  EXPECT_EQ(rsp.SerializeAsString(), bytes({0x10, 0x07}));
}

TEST(WireSchemaTest, InvalidUtf8FailsStringFieldsOnly) {
  // 0xC3 starts a two-byte character, but 0x28 is no continuation byte.
  const std::string bad = bytes({0x12, 0x02, 0xC3, 0x28});  // field 2, invalid UTF-8
  EXPECT_FALSE(org::User().ParseFromString(bad));
  EXPECT_FALSE(sms::UpdateAttr().ParseFromString(bad));
  EXPECT_FALSE(login::SecretReq().ParseFromString(bad));
  login::LoginRsp rsp;  // field 2 is bytes here
  ASSERT_TRUE(rsp.ParseFromString(bad));
  EXPECT_EQ(rsp.message(), bytes({0xC3, 0x28}));

  org::Dept dept;  // a user with a bad name spoils the department that holds it
  std::string user = bad;
  // Wraps the user as field 4 of a department: tag 0x22, the length 4, then the four bytes. A
  // failure inside a nested message fails the whole parse.
  std::string wire = bytes({0x22, static_cast<unsigned>(user.size())}) + user;
  EXPECT_FALSE(dept.ParseFromString(wire));
}

TEST(WireSchemaTest, UnknownFieldsSurviveAndWrongWireTypesAreKept) {
  // 0x78 is 15 * 8 with wire type 0, followed by the value 42. The parser keeps it among the
  // unknown fields and writes it back.
  const std::string wire = bytes({0x08, 0x05, 0x78, 0x2A});  // field 15 unknown to MsgShake
  msg::MsgShake shake;
  ASSERT_TRUE(shake.ParseFromString(wire));
  EXPECT_EQ(shake.from_id(), 5u);
  EXPECT_EQ(shake.SerializeAsString(), wire);

  // 0x0D is field 1 with wire type 5, where the schema expects a varint. The field is then handled
  // as unknown: from_id stays 0, and the bytes survive.
  const std::string wrongType = bytes({0x0D, 1, 2, 3, 4});  // from_id sent as fixed32
  msg::MsgShake kept;
  ASSERT_TRUE(kept.ParseFromString(wrongType));
  EXPECT_EQ(kept.from_id(), 0u);
  EXPECT_EQ(kept.SerializeAsString(), wrongType);
}

TEST(WireSchemaTest, TruncatedBodiesFail) {
  // Wire type 1 needs eight bytes and gets three. In the next two a length of 9 is followed by one
  // byte, and a varint ends while its top bit says more will follow.
  EXPECT_FALSE(msg::MsgAck().ParseFromString(bytes({0x09, 1, 2, 3})));
  EXPECT_FALSE(msg::MsgRecv().ParseFromString(bytes({0x0A, 0x09, 'a'})));
  EXPECT_FALSE(syn::PushReq().ParseFromString(bytes({0x08, 0xFF})));
}

TEST(WireSchemaTest, DeptNestingBeyondTheRecursionLimitFails) {
  // Builds the bytes by hand, one wrapper per level: "1A 00" for the first, then "1A 02 1A 00" for
  // the second.
  auto nested = [](int depth) {
    std::string wire;  // innermost first: each level wraps the previous in dept_list
    for (int i = 0; i < depth; ++i) {
      std::string len;
      // Writes the length as a varint; 200 would give 0xC8 0x01. The test comes after the push, so
      // a length of 0 still yields one byte. Past 63 levels the content exceeds 127 bytes and
      // needs a second length byte.
      for (size_t n = wire.size(); ; n >>= 7) {
        len.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
        if (n <= 0x7F) break;
      }
      wire = "\x1A" + len + wire;
    }
    return wire;
  };
  EXPECT_TRUE(org::Dept().ParseFromString(nested(50)));
  // The two depths lie on either side of protobuf's default recursion limit of 100.
  EXPECT_FALSE(org::Dept().ParseFromString(nested(150)));
}

// Fills every field of a message with a non-zero value, so every field is on the wire.
void fillAll(Message& m) {
  const Descriptor* d = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // A repeated field gets one element through the Add call, since the Set calls are for singular
    // fields only.
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_UINT32: rep ? r->AddUInt32(&m, f, 1) : r->SetUInt32(&m, f, 1); break;
      case FieldDescriptor::CPPTYPE_UINT64: rep ? r->AddUInt64(&m, f, 1) : r->SetUInt64(&m, f, 1); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: rep ? r->AddDouble(&m, f, 1) : r->SetDouble(&m, f, 1); break;
      case FieldDescriptor::CPPTYPE_BOOL: rep ? r->AddBool(&m, f, true) : r->SetBool(&m, f, true); break;
      case FieldDescriptor::CPPTYPE_ENUM: rep ? r->AddEnumValue(&m, f, 1) : r->SetEnumValue(&m, f, 1); break;
      // Covers both string and bytes fields, which share this C++ type; "a" is valid for either.
      case FieldDescriptor::CPPTYPE_STRING: rep ? r->AddString(&m, f, "a") : r->SetString(&m, f, "a"); break;
      // The sub-message stays empty on purpose: being present is enough to write its tag with
      // length 0, and filling it would never end for a department, which contains departments.
      case FieldDescriptor::CPPTYPE_MESSAGE: rep ? r->AddMessage(&m, f) : r->MutableMessage(&m, f); break;
      default: ADD_FAILURE() << "unexpected field type in " << f->full_name();
    }
  }
}

// The first byte of every top-level field on the wire (all tags are one byte).
std::vector<unsigned> topLevelTags(const std::string& wire) {
  std::vector<unsigned> tags;
  size_t at = 0;
  // Reads one varint and leaves at behind it. It also stops at the end of the input, so a cut
  // value cannot read beyond the string.
  auto varint = [&] {
    uint64_t v = 0;
    for (int shift = 0; at < wire.size(); shift += 7) {
      const auto b = static_cast<unsigned char>(wire[at++]);
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (at < wire.size()) {
    const unsigned tag = static_cast<unsigned char>(wire[at++]);
    tags.push_back(tag);
    switch (tag & 7) {
      case 0: varint(); break;
      case 1: at += 8; break;
      // Since C++17 the right side of += is evaluated first, so at already stands behind the
      // length when the length is added.
      case 2: at += varint(); break;
      case 5: at += 4; break;
      // Without a known wire type the size of the value is unknown, so the next tag cannot be
      // found and the walk stops.
      default: ADD_FAILURE() << "wire type " << (tag & 7); return tags;
    }
  }
  return tags;
}

// The prototype is not owned: it points at the type's default instance, which lives as long as the
// program.
struct TagCase {
  const Message* prototype;
  std::vector<unsigned> tags;
};

// One tag fixes both number and wire type: 0x19 is field 3 as eight bytes, 0x1A field 3 with a
// length. A double and a fixed 64-bit integer share a wire type, though, so this test alone cannot
// tell them apart.
TEST(WireSchemaTest, EveryMessageHasItsFieldNumbersAndWireTypes) {
  const std::vector<TagCase> cases = {
      {&login::SecretReq::default_instance(), {0x0A, 0x12}},
      {&login::SecretRsp::default_instance(), {0x0A, 0x10}},
      {&login::LoginReq::default_instance(), {0x08, 0x12, 0x19, 0x20}},
      {&login::LoginRsp::default_instance(), {0x08, 0x12, 0x18, 0x20, 0x28}},
      {&login::LoginExit::default_instance(), {0x08}},
      {&login::LoginAddrReq::default_instance(), {0x0A}},
      {&login::LoginAddrRsp::default_instance(), {0x08, 0x12, 0x18}},
      {&group::ListReq::default_instance(), {0x08}},
      {&group::ListIncreReq::default_instance(), {0x08, 0x10}},
      {&group::FrobinInfo::default_instance(), {0x08, 0x10}},
      {&group::GroupInfo::default_instance(), {0x0A, 0x10, 0x1A, 0x22, 0x2A, 0x32, 0x38, 0x40, 0x4A, 0x52}},
      {&group::ListRsp::default_instance(), {0x0A, 0x10}},
      {&group::ListIncreRsp::default_instance(), {0x0A, 0x10, 0x1A}},
      {&group::GroupReq::default_instance(), {0x0A}},
      {&group::OptionRsp::default_instance(), {0x0A, 0x10}},
      {&group::Forbid::default_instance(), {0x0A, 0x10, 0x18}},
      {&org::User::default_instance(),
       {0x08, 0x12, 0x18, 0x22, 0x2A, 0x32, 0x3A, 0x42, 0x48, 0x52, 0x58, 0x62, 0x68}},
      {&org::Dept::default_instance(), {0x08, 0x12, 0x1A, 0x22}},
      {&sms::CloseAlert::default_instance(), {0x08, 0x10, 0x1A, 0x22}},
      {&sms::RecentDel::default_instance(), {0x08, 0x10}},
      {&sms::RemindPush::default_instance(), {0x08, 0x12, 0x1A, 0x22, 0x2A}},
      {&sms::UpdateAttr::default_instance(), {0x08, 0x12}},
      {&sms::OnlineStatus::default_instance(), {0x08, 0x10, 0x18}},
      {&sms::OnlineStatusList::default_instance(), {0x0A}},
      {&sms::SmsSend::default_instance(), {0x08, 0x10, 0x1A}},
      {&msg::Msg::default_instance(), {0x08, 0x11, 0x18, 0x22, 0x28, 0x32, 0x39}},
      {&msg::MsgSend::default_instance(), {0x0A, 0x10, 0x1A, 0x21, 0x29}},
      {&msg::MsgTest::default_instance(), {0x0A, 0x10, 0x1A}},
      {&msg::MsgAck::default_instance(), {0x09, 0x11, 0x18}},
      {&msg::MsgRecv::default_instance(), {0x0A, 0x12}},
      {&msg::MsgRsqAck::default_instance(), {0x08, 0x11}},
      {&msg::MsgRead::default_instance(), {0x0A, 0x10, 0x19}},
      {&msg::MsgMarkDelete::default_instance(), {0x08, 0x10, 0x18, 0x21}},
      {&msg::MsgRecall::default_instance(), {0x0A, 0x10, 0x19, 0x20}},
      {&msg::VoicePlay::default_instance(), {0x08, 0x10, 0x18, 0x21}},
      {&msg::MsgDel::default_instance(), {0x08, 0x10, 0x1A, 0x22}},
      {&msg::MsgTransSend::default_instance(), {0x0A, 0x12, 0x18}},
      {&msg::MsgShake::default_instance(), {0x08, 0x10}},
      {&msg::MsgFileRecv::default_instance(), {0x0A, 0x10, 0x18, 0x21}},
      {&syn::PushReq::default_instance(), {0x08, 0x10}},
      {&syn::Read::default_instance(), {0x08, 0x11}},
      {&syn::Session::default_instance(), {0x0A, 0x10, 0x1A, 0x22}},
      {&syn::NewSession::default_instance(), {0x0A, 0x10, 0x1A, 0x22, 0x2A}},
      {&syn::PushRsp::default_instance(), {0x08, 0x12}},
      {&syn::NewPushRsp::default_instance(), {0x08, 0x12}},
      {&syn::SynReq::default_instance(), {0x0A, 0x10, 0x18, 0x21, 0x28, 0x30}},
      {&syn::SynRsp::default_instance(), {0x0A, 0x10, 0x18}},
  };
  for (const TagCase& c : cases) {
    // The default instance is shared and constant, so a new empty message of the same type is
    // filled instead.
    std::unique_ptr<Message> m(c.prototype->New());
    fillAll(*m);
    // Comparing whole lists also catches a field that was added or dropped, not just one that was
    // renumbered.
    EXPECT_EQ(topLevelTags(m->SerializeAsString()), c.tags) << m->GetTypeName();
  }
}

TEST(WireSchemaTest, FilesHoldTheirMessagesAndEnumsInOrder) {
  struct FileCase {
    const google::protobuf::FileDescriptor* file;
    std::vector<std::string> names;
  };
  const std::vector<FileCase> cases = {
      {login::SecretReq::descriptor()->file(),
       {"SecretReq", "SecretRsp", "LoginReq", "LoginRsp", "LoginExit", "LoginAddrReq", "LoginAddrRsp"}},
      {group::ListReq::descriptor()->file(),
       {"ListReq", "ListIncreReq", "FrobinInfo", "GroupInfo", "ListRsp", "ListIncreRsp", "GroupReq", "OptionRsp",
        "Forbid"}},
      {org::User::descriptor()->file(), {"User", "Dept"}},
      {sms::CloseAlert::descriptor()->file(),
       {"CloseAlert", "RecentDel", "RemindPush", "UpdateAttr", "OnlineStatus", "OnlineStatusList", "SmsSend"}},
      {msg::Msg::descriptor()->file(),
       {"Msg", "MsgSend", "MsgTest", "MsgAck", "MsgRecv", "MsgRsqAck", "MsgRead", "MsgMarkDelete", "MsgRecall",
        "VoicePlay", "MsgDel", "MsgTransSend", "MsgShake", "MsgFileRecv"}},
      {syn::PushReq::descriptor()->file(),
       {"PushReq", "Read", "Session", "NewSession", "PushRsp", "NewPushRsp", "SynReq", "SynRsp"}},
  };
  for (const FileCase& c : cases) {
    std::vector<std::string> names;
    for (int i = 0; i < c.file->message_type_count(); ++i) names.push_back(c.file->message_type(i)->name());
    EXPECT_EQ(names, c.names) << c.file->name();
  }
  // This file declares no messages to start from, as checked below, so it is reached through one
  // of its enums.
  const auto* imtype = PbLoginCmdID_descriptor()->file();
  std::vector<std::string> enums;
  for (int i = 0; i < imtype->enum_type_count(); ++i) enums.push_back(imtype->enum_type(i)->name());
  EXPECT_EQ(enums, (std::vector<std::string>{"PbLoginCmdID", "PbMsgCmdID", "PbGroupCmdID", "PbSmsCmdID", "MsgType",
                                             "SessionType", "MsgDeleteType", "ClientType", "SecretStatusType",
                                             "LoginType", "OptionType", "SynType", "LoginAddrType"}));
  EXPECT_EQ(imtype->message_type_count(), 0);
  // An empty package puts the enum names in the global namespace, which is why the tests write
  // MT_TEXT without a prefix.
  EXPECT_EQ(imtype->package(), "");
}

TEST(WireSchemaTest, CommandIdsAndEnumValues) {
  EXPECT_EQ(CID_PBLOGIN_SECRET_REQ, 2000);
  EXPECT_EQ(CID_PBLOGIN_ADDR, 2005);
  EXPECT_EQ(CID_PBMSG_DATA, 2100);
  EXPECT_EQ(CID_PBMSG_SHAKE, 2115);
  EXPECT_EQ(CID_PBMSG_PING, 2121);
  EXPECT_EQ(CID_PBGROUP_LIST_REQ, 2205);
  EXPECT_EQ(CID_PBGROUP_LIST_INCRE_RSP, 2214);
  EXPECT_EQ(CID_PBSMS_CLOSE_ALERTS, 2300);
  EXPECT_EQ(CID_PBSMS_ONLINE_STATUS, 2308);
  EXPECT_EQ(MT_HISTORY, 12);
  EXPECT_EQ(ST_DEPT, 4);
  EXPECT_EQ(CT_IPHONE, 5);
  EXPECT_EQ(CT_LINUX, 9);
  // 3 and 4 are gaps in the numbering. As open enums store any number, IsValid is what tells a
  // declared value from an undeclared one.
  EXPECT_FALSE(ClientType_IsValid(3));
  EXPECT_FALSE(ClientType_IsValid(4));
  EXPECT_EQ(LAT_NOT_FOUND_MSG_SERVER, 2);
  // The counts catch a value added to or removed from these enums, which the selected checks above
  // would miss.
  EXPECT_EQ(PbMsgCmdID_descriptor()->value_count(), 20);
  EXPECT_EQ(PbGroupCmdID_descriptor()->value_count(), 11);
  EXPECT_EQ(PbSmsCmdID_descriptor()->value_count(), 10);
}

}  // namespace
