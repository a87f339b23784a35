# The broker wire: one Frame per message, in the standard Cap'n Proto stream
# framing, over a Unix-domain stream socket. docs/wire-protocol.md describes
# the conversation; this file is the layout.
#
# Values that belong to the action framework (openings, contexts, outputs,
# invocation states, host errors) travel as their JSON text, so their shape is
# defined once, by the framework.

@0xf6729d1c54fad0c9;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("vesk_collab::wire");

const protocolVersion :UInt32 = 1;

# An optional text: `none` is absent, `some` present (and possibly empty).
struct OptText {
  union {
    none @0 :Void;
    some @1 :Text;
  }
}

# One participant endpoint of a room as the broker sees it. The whole room is
# an empty app with no record.
struct Route {
  app @0 :Text;
  record @1 :OptText;
  room @2 :Data;          # the room's UUID, 16 bytes
}

struct Participant {
  id @0 :Text;
  kind @1 :Text;          # "agent", "app", ...
}

struct Hello {
  protocolVersion @0 :UInt32;
  participant @1 :Participant;   # empty when the broker says hello
  maxFrameBytes @2 :UInt64;      # the largest frame this side accepts
}

struct JoinAnswer {
  route @0 :Route;
  union {
    joined @1 :Void;
    refused @2 :Text;
  }
}

# ---- messages a participant sends ------------------------------------------

struct DocumentData {
  form @0 :UInt64;        # 0 the whole saved document, 1 incremental changes
  bytes @1 :Data;
}

struct ResourceRef {
  app @0 :Text;
  resourceId @1 :Text;
  resourceKind @2 :Text;
}

struct AwarenessSubject {
  union {
    path @0 :List(Text);
    workspace @1 :Text;
    resource @2 :ResourceRef;
  }
}

struct TextSpan {
  text @0 :Text;
  start @1 :UInt64;
  end @2 :UInt64;
}

struct OffsetPair {
  start @0 :UInt64;
  end @1 :UInt64;
}

struct ActivityTarget {
  union {
    none @0 :Void;
    element @1 :Text;
    spans :group {
      text @2 :Text;
      items @3 :List(TextSpan);
    }
    offsets :group {
      text @4 :Text;
      pairs @5 :List(OffsetPair);
    }
    texts @6 :List(Text);
    entries @7 :List(Text);
    numbers :group {
      first @8 :UInt64;
      second @9 :UInt64;
      text @10 :OptText;
    }
  }
}

struct ActivityState {
  union {
    waiting @0 :Void;
    running :group {
      progress @1 :Text;    # JSON
      message @2 :Text;
    }
    done @3 :Void;
    failed :group {
      message @4 :Text;
      code @5 :OptText;
    }
    cancelled @6 :OptText;
  }
}

struct IdLabel {
  id @0 :Text;
  label @1 :Text;
}

struct ResourceLabel {
  id @0 :Text;
  kind @1 :Text;
  label @2 :Text;
}

struct GroupLabel {
  id @0 :Text;
  label @1 :Text;
  kind @2 :Text;
}

struct ActivityRecord {
  target @0 :ActivityTarget;
  state @1 :ActivityState;
  actorName @2 :Text;
  actorIsAgent @3 :Bool;
  actionId @4 :Text;
  actionLabel @5 :Text;
  application :union {
    noApplication @6 :Void;
    application @7 :IdLabel;
  }
  resource @8 :ResourceLabel;
  group :union {
    noGroup @9 :Void;
    group @10 :GroupLabel;
  }
  invocationId @11 :Data;     # 16 bytes
  reportNumber @12 :UInt64;
  format @13 :UInt16;         # the record's layout version, 1
}

struct AwarenessBody {
  union {
    cursorAt @0 :UInt64;
    selectionRange :group {
      start @1 :UInt64;
      end @2 :UInt64;
    }
    joined @3 :Void;
    activity @4 :ActivityRecord;
  }
}

struct Awareness {
  subject @0 :AwarenessSubject;
  body @1 :AwarenessBody;
}

struct CatalogueQuery {
  cursor @0 :Text;
  revision @1 :OptText;
  textFilter @2 :OptText;
  applicationFilter @3 :OptText;
  resourceKindFilter @4 :OptText;
  maxPermissionLevel @5 :UInt8;   # the highest permission level listed (2: write)
  includeUnavailable @6 :Bool;
  admittedOnly @7 :Bool;          # only what the asker has been admitted to
}

struct CatalogueRequest {
  query @0 :CatalogueQuery;
  sequence @1 :UInt64;
}

struct ActionRequest {
  provider @0 :Text;
  resourceId @1 :Text;
  actionId @2 :Text;
  context @3 :OptText;            # ActionContext JSON
  input @4 :OptText;              # a produced-content reference
  arguments :union {
    noArguments @5 :Void;
    text @6 :Text;
    json @7 :Text;                # a JSON object
  }
  confirmation :union {
    notConfirmed @8 :Void;
    confirmed @9 :Void;
    phrase @10 :Text;
  }
  invocationId @11 :Data;
}

struct ActionHostRequest {
  union {
    catalogueRequest @0 :CatalogueRequest;
    actionRequest @1 :ActionRequest;
    outcomeQuery @2 :Data;        # invocation id
    cancelInvocation @3 :Data;    # invocation id
  }
}

struct TaskStatus {
  status :union {
    started @0 :Void;
    progress @1 :Text;
    completed @2 :Text;
    failed @3 :Text;
    cancelled @4 :Text;
  }
  lease @5 :Text;
  runId @6 :UInt64;
}

struct TaskActionRequest {
  lease @0 :Text;
  resourceId @1 :Text;
  actionId @2 :Text;
  arguments @3 :Text;             # a JSON object
  sequence @4 :UInt64;
  invocationId @5 :Data;
  runId @6 :UInt64;
  provider @7 :UInt64;
}

struct TaskCancellationQuery {
  lease @0 :Text;
  sequence @1 :UInt64;
  runId @2 :UInt64;
}

# ---- what only the broker sends --------------------------------------------

struct CatalogueEntry {
  provider @0 :Text;
  application @1 :Text;
  opening @2 :OptText;            # ActionOpening JSON
}

struct CataloguePage {
  revision @0 :Text;
  entries @1 :List(CatalogueEntry);
  providers @2 :List(Text);
  cursor @3 :Text;
  lastPage @4 :Bool;
  restart @5 :Bool;
}

struct CatalogueAnswer {
  sequence @0 :UInt64;
  union {
    page @1 :CataloguePage;
    refused @2 :Text;             # ActionHostError JSON
  }
}

struct ActionAnswer {
  invocationId @0 :Data;
  union {
    admitted @1 :Void;
    finished @2 :Text;            # ActionOutput JSON
    failed :group {
      code @3 :Text;
      message @4 :Text;
    }
    hostError @5 :Text;           # ActionHostError JSON
    cancelled @6 :OptText;
  }
}

struct OutcomeAnswer {
  invocationId @0 :Data;
  state @1 :OptText;              # InvocationState JSON; none: unknown invocation
}

struct TaskEnvelope {
  version @0 :UInt16;
  runId @1 :UInt64;
  id @2 :Text;
  title @3 :Text;
  lease @4 :Text;
  actionContext @5 :Text;         # JSON, read by the receiver
  modelPlanning @6 :Bool;
}

struct TaskActionAnswer {
  sequence @0 :UInt64;
  union {
    error @1 :Text;
    refused @2 :OptText;
    state @3 :Text;               # InvocationState JSON
  }
}

struct TaskCancellationStatus {
  sequence @0 :UInt64;
  union {
    error @1 :Text;
    cancelled @2 :Bool;
  }
}

# ---- the frame ---------------------------------------------------------------

struct Frame {
  # From a participant: its own route, as given in its hello. From the broker:
  # the route the frame belongs to: the sender's route for a relayed frame,
  # the recipient's room for the broker's own.
  route @0 :Route;

  # Set by the broker only; what a participant writes here is ignored.
  origin :union {
    broker @1 :Void;
    participant @2 :Participant;
  }

  # Read by the broker only.
  target :union {
    room @3 :Void;
    route @4 :Route;
    broker @5 :Void;
  }

  body :union {
    hello @6 :Hello;
    error @7 :Text;
    joinRoute @8 :Route;
    joinAnswer @9 :JoinAnswer;
    documentData @10 :DocumentData;
    requestDocument @11 :Void;
    awareness @12 :Awareness;
    actionHostRequest @13 :ActionHostRequest;
    taskStatus @14 :TaskStatus;
    taskActionRequest @15 :TaskActionRequest;
    taskCancellationQuery @16 :TaskCancellationQuery;
    catalogueAnswer @17 :CatalogueAnswer;
    actionAnswer @18 :ActionAnswer;
    outcomeAnswer @19 :OutcomeAnswer;
    cancelAck @20 :Data;          # invocation id
    taskRun @21 :TaskEnvelope;
    taskActionAnswer @22 :TaskActionAnswer;
    taskCancellationStatus @23 :TaskCancellationStatus;
  }
}
