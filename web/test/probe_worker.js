// A worker served by the site's own server: it tries to reach the address it is sent and says
// whether the request went out.
onmessage = async (e) => {
  try {
    await fetch(e.data, { mode: "no-cors" });
    postMessage("reached");
  } catch (error) {
    postMessage(`refused: ${error}`);
  }
};
